import { describe, expect, it } from 'vitest';
import { compactPhone, internationalPhone, phoneKey } from './phones';
import { displayNumber } from './displayNumber';

describe('phoneKey', () => {
  it.each([
    // An Iraqi mobile gives one key however it was written.
    ['07701234567', '07701234567'],
    ['7701234567', '07701234567'],
    ['+9647701234567', '07701234567'],
    ['009647701234567', '07701234567'],
    ['9647701234567', '07701234567'],
    ['96407701234567', '07701234567'],
    ['+964 (0)770 123 4567', '07701234567'],
    ['٠٧٧٠ ١٢٣ ٤٥٦٧', '07701234567'],
    ['\u2066+964 770-123-4567\u2069', '07701234567'],
    ['0770.123.4567', '07701234567'],
    // A mobile of the wrong length has no key.
    ['0770123456', null],
    ['077012345678', null],
    ['+964770123456', null],
    // Landlines and foreign numbers keep their compact form.
    ['+964 1 7171234', '+96417171234'],
    ['009641717123', '009641717123'],
    ['+44 20 7946 0958', '+442079460958'],
    ['+441234567890', '+441234567890'],
    ['1234567', '1234567'],
    ['123456', null],
    ['1234567890123456', null],
    ['', null],
    ['07701234567 ext', null],
    ['++9647701234567', null],
  ])('%j gives %j', (typed, key) => {
    expect(phoneKey(typed)).toBe(key);
  });
});

describe('phone forms', () => {
  it.each([
    ['  0770 123-4567 ', '07701234567'],
    ['(0770) [123] 4567', '07701234567'],
    ['+964\u200b770/123/4567', '+9647701234567'],
    ['٠٧٧٠–١٢٣–٤٥٦٧', '07701234567'],
  ])('compactPhone(%j) is %j', (typed, compact) => {
    expect(compactPhone(typed)).toBe(compact);
  });

  it.each([
    ['07701234567', '+9647701234567'],
    ['7701234567', '+9647701234567'],
    ['00964 770 123 4567', '+9647701234567'],
    ['+44 20 7946 0958', '+442079460958'],
    ['0044 20 7946 0958', '+442079460958'],
    ['+1234567', null],
    ['0770123456', null],
    ['hello', null],
  ])('internationalPhone(%j) is %j', (typed, form) => {
    expect(internationalPhone(typed)).toBe(form);
  });
});

describe('displayNumber', () => {
  it.each([
    ['3f9a2c1e-77aa-4b1c-9d0e-1234567890ab', '3F9A2C'],
    ['abc', 'ABC'],
    ['demo-7', '0007'],
    ['demo7', '0007'],
    ['demo-property-0042', '0042'],
    ['demo-12345', '12345'],
    ['demo-x', 'DEMO-X'],
  ])('%j shows as %j', (id, shown) => {
    expect(displayNumber(id)).toBe(shown);
  });
});
