import { describe, expect, it } from 'vitest';
import { emptySpecifications, matchesMessage } from '../../../lib';
import type { ListingForText, Offer } from '../../../lib';
import { chatAddress } from '../../../../build-settings';
import {
  CHAT_ADDRESS,
  LINK_LIMIT,
  LinkMeasure,
  chatLink,
  chatNumber,
  encodeText,
  equivalentPrice,
  fittingSelection,
  wellFormed,
} from './chatLink';

function listing(n: number, district = `حي ${n}`, offer: Partial<Offer> = {}): ListingForText {
  return {
    id: `${n.toString(16).padStart(8, '0')}-1111-4222-8333-000000000000`,
    specifications: { ...emptySpecifications(), district, areaSqm: String(100 + n * 7) },
    offer: { transactionType: 'sale', askingPrice: `${(n + 1) * 12_345_000}.000`, rentPaymentPeriod: null, ...offer },
  };
}

const office = { name: 'مكتب الرافدين & شركاؤه', phone: '0770 000 1111', footer: 'نعمل #يومياً' };

describe('the chat number', () => {
  it.each([
    ['07701234567', '9647701234567'],
    ['0770 123 4567', '9647701234567'],
    ['+964 770 123 4567', '9647701234567'],
    ['00964 7701234567', '9647701234567'],
    ['٠٧٧٠١٢٣٤٥٦٧', '9647701234567'],
    ['7701234567', '9647701234567'],
    ['01 718 1234', null],
    ['+44 20 7946 0958', null],
    ['0770123456', null],
    ['', null],
  ])('%s gives %s', (phone, number) => {
    expect(chatNumber(phone)).toBe(number);
  });
});

describe('the encoded message', () => {
  it('survives a lone surrogate and keeps "&", "#", "+" and blanks', () => {
    const text = `أ & ب # ج + د\ud800 هـ\udc00`;
    expect(wellFormed(text)).toBe('أ & ب # ج + د\ufffd هـ\ufffd');
    const encoded = encodeText(text);
    expect(decodeURIComponent(encoded)).toBe(wellFormed(text));
    expect(encoded).toContain('%26');
    expect(encoded).toContain('%23');
    expect(encoded).toContain('%2B');
    expect(encoded).toContain('%20');
  });

  it('makes the link of the address, the number and the text', () => {
    expect(CHAT_ADDRESS).toBe('https://wa.me/');
    const link = chatLink('9647701234567', 'مرحباً & أهلاً');
    expect(link).toBe(`https://wa.me/9647701234567?text=${encodeURIComponent('مرحباً & أهلاً')}`);
    expect(new URL(link).searchParams.get('text')).toBe('مرحباً & أهلاً');
  });
});

describe('the cached link length', () => {
  // A fixed pseudo-random walk, so that a failure repeats.
  function* picks(seed: number): Generator<number, never> {
    let x = seed;
    for (;;) {
      x = (x * 1103515245 + 12345) % 2 ** 31;
      yield x;
    }
  }

  it('equals the real link length for random selections', () => {
    const listings = Array.from({ length: 14 }, (_, i) =>
      listing(i, ['المنصور', 'حي الجامعة & الغزالية', 'زيونة #3', 'الكرادة + الجادرية'][i % 4], i % 3 === 0 ? { transactionType: 'rent', rentPaymentPeriod: 'yearly' } : {}),
    );
    const measure = new LinkMeasure(listings, office, ' أبو  علي ', '9647701234567');
    const random = picks(7);
    for (let round = 0; round < 60; round++) {
      const size = 1 + (random.next().value % 5);
      const chosen = new Set<ListingForText>();
      while (chosen.size < size) chosen.add(listings[random.next().value % listings.length]);
      const selection = [...chosen];
      const real = chatLink('9647701234567', matchesMessage(selection, office, ' أبو  علي '));
      expect(measure.linkLength(selection)).toBe(real.length);
    }
  });

  it('keeps to five listings and, with a link, to 2000 characters', () => {
    // Arabic text takes six characters a letter once encoded: about three listings fit a link.
    const short = Array.from({ length: 7 }, (_, i) => listing(i));
    const copied = new LinkMeasure(short, office, 'أبو علي', null);
    expect(fittingSelection(short, copied).map((l) => l.id)).toEqual(short.slice(0, 5).map((l) => l.id));
    expect(copied.fits(short.slice(0, 5))).toBe(true);
    expect(copied.fits(short.slice(0, 6))).toBe(false);

    const long = Array.from({ length: 6 }, (_, i) => listing(i, `${'حي طويل جداً '.repeat(8)}${i}`));
    const measure = new LinkMeasure(long, office, 'أبو علي', '9647701234567');
    const chosen = fittingSelection(long, measure);
    expect(chosen.length).toBeGreaterThan(0);
    expect(chosen.length).toBeLessThan(5);
    expect(chatLink('9647701234567', matchesMessage(chosen, office, 'أبو علي')).length).toBeLessThanOrEqual(LINK_LIMIT);
    const next = long[chosen.length];
    expect(measure.fits([...chosen, next])).toBe(false);
    expect(chatLink('9647701234567', matchesMessage([...chosen, next], office, 'أبو علي')).length).toBeGreaterThan(LINK_LIMIT);

    const noLink = new LinkMeasure(long, office, 'أبو علي', null);
    expect(fittingSelection(long, noLink)).toHaveLength(5);
  });
});

describe('the comparison equivalent', () => {
  it.each([
    ['a yearly rent over a monthly client', '6000000.000', 'yearly', 'monthly', 500_000_000n],
    ['a monthly rent over a yearly client', '500000.000', 'monthly', 'yearly', 6_000_000_000n],
    ['rounded half up', '1000001.000', 'quarterly', 'monthly', 333_333_667n],
    ['an exact half', '0.003', 'half_yearly', 'monthly', 1n],
  ])('%s', (_, price, listingPeriod, clientPeriod, expected) => {
    expect(equivalentPrice(price, listingPeriod, clientPeriod)).toBe(expected);
  });

  it('is none for a price that does not read', () => {
    expect(equivalentPrice('غير معروف', 'yearly', 'monthly')).toBeNull();
  });
});

describe('the click-to-chat build setting', () => {
  const cmake = 'set(QUARN_CHAT_ADDRESS "https://wa.me/" CACHE STRING\n';
  it.each([
    ['the declared default', undefined, 'https://wa.me/'],
    ['an address from the environment', 'https://chat.example.iq/send/', 'https://chat.example.iq/send/'],
    ['a port', 'https://chat.example.iq:8443/', 'https://chat.example.iq:8443/'],
  ])('takes %s', (_, environment, address) => {
    expect(chatAddress(cmake, environment)).toBe(address);
  });

  it.each([
    'http://wa.me/',
    'https://wa.me',
    'https://wa.me/?x=1/',
    'https://wa.me/#/',
    'https:///',
    'https://user@wa.me/',
    'https://wa .me/',
    'javascript:alert(1)//',
  ])('refuses %s', (environment) => {
    expect(() => chatAddress(cmake, environment)).toThrow('QUARN_CHAT_ADDRESS');
  });

  it('refuses a declared address that is not https', () => {
    expect(() => chatAddress('set(QUARN_CHAT_ADDRESS "http://wa.me/" CACHE STRING', undefined)).toThrow('QUARN_CHAT_ADDRESS');
  });
});
