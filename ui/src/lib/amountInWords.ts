// The amount of a receipt in words, as Iraqi receipts write it: "فقط", the number
// with the currency named in the form the grammar asks for after it, and "لا غير".

export type WordsCurrency = 'IQD' | 'USD';

const UNITS = ['', 'واحد', 'اثنان', 'ثلاثة', 'أربعة', 'خمسة', 'ستة', 'سبعة', 'ثمانية', 'تسعة'];
const TEENS = ['عشرة', 'أحد عشر', 'اثنا عشر', 'ثلاثة عشر', 'أربعة عشر', 'خمسة عشر', 'ستة عشر', 'سبعة عشر', 'ثمانية عشر', 'تسعة عشر'];
const TENS = ['', '', 'عشرون', 'ثلاثون', 'أربعون', 'خمسون', 'ستون', 'سبعون', 'ثمانون', 'تسعون'];
const HUNDREDS = ['', 'مائة', 'مئتان', 'ثلاثمائة', 'أربعمائة', 'خمسمائة', 'ستمائة', 'سبعمائة', 'ثمانمائة', 'تسعمائة'];
const TWO_HUNDRED_CONSTRUCT = 'مئتا';

interface Scale {
  singular: string;
  dual: string;
  plural: string;
  accusative: string;
  constructDual: string;
}

// Thousands, millions, milliards and trillions, by group index from 1.
const SCALES: Scale[] = [
  { singular: 'ألف', dual: 'ألفان', plural: 'آلاف', accusative: 'ألفاً', constructDual: 'ألفا' },
  { singular: 'مليون', dual: 'مليونان', plural: 'ملايين', accusative: 'مليوناً', constructDual: 'مليونا' },
  { singular: 'مليار', dual: 'ملياران', plural: 'مليارات', accusative: 'ملياراً', constructDual: 'مليارا' },
  { singular: 'تريليون', dual: 'تريليونان', plural: 'تريليونات', accusative: 'تريليوناً', constructDual: 'تريليونا' },
];

interface Noun {
  singular: string;
  plural: string;
  accusative: string;
  one: string;
  two: string;
}

const NOUNS: Record<WordsCurrency, Noun> = {
  IQD: { singular: 'دينار عراقي', plural: 'دنانير عراقية', accusative: 'ديناراً عراقياً', one: 'دينار عراقي واحد', two: 'ديناران عراقيان' },
  USD: { singular: 'دولار أمريكي', plural: 'دولارات أمريكية', accusative: 'دولاراً أمريكياً', one: 'دولار أمريكي واحد', two: 'دولاران أمريكيان' },
};

const LIMIT = 10n ** 15n;
const AMOUNT = /^([0-9]+)(?:\.([0-9]+))?$/;

function words99(n: number): string {
  if (n < 10) return UNITS[n];
  if (n < 20) return TEENS[n - 10];
  const unit = n % 10;
  const tens = TENS[Math.floor(n / 10)];
  return unit ? `${UNITS[unit]} و${tens}` : tens;
}

// A group above the units: `count` of `scale`, `lowest` when no lower group is set.
function scaleGroup(count: number, scale: Scale, lowest: boolean): string {
  const rest = (n: number): string => {
    if (n === 1) return scale.singular;
    if (n === 2) return lowest ? scale.constructDual : scale.dual;
    if (n <= 10) return `${words99(n)} ${scale.plural}`;
    return `${words99(n)} ${lowest ? scale.singular : scale.accusative}`;
  };
  const h = Math.floor(count / 100);
  const r = count % 100;
  if (h === 0) return rest(r);
  if (r === 0 || r === 1 || r === 2) {
    const hundreds = h === 2 ? TWO_HUNDRED_CONSTRUCT : HUNDREDS[h];
    return r === 0 ? `${hundreds} ${scale.singular}` : `${hundreds} ${scale.singular} و${rest(r)}`;
  }
  return `${HUNDREDS[h]} و${rest(r)}`;
}

// The units group; `nounFollows` when the currency noun comes right after it.
function unitsGroup(count: number, nounFollows: boolean): string {
  const h = Math.floor(count / 100);
  const r = count % 100;
  const hundreds = h === 2 && r === 0 && nounFollows ? TWO_HUNDRED_CONSTRUCT : HUNDREDS[h];
  return [hundreds, r ? words99(r) : ''].filter(Boolean).join(' و');
}

/** The amount text (digits with an optional all-zero fraction, such as "250000.000")
 * in words with the currency: "فقط مئتان وخمسون ألف دينار عراقي لا غير"; zero is
 * "صفر دينار عراقي" without the frame. Null for any other text (a fraction that is
 * not zero included) and for 10^15 or more. */
export function amountInWords(amount: string, currency: WordsCurrency = 'IQD'): string | null {
  const match = AMOUNT.exec(amount.trim());
  if (!match || (match[2] !== undefined && /[^0]/.test(match[2]))) return null;
  const whole = BigInt(match[1]);
  if (whole >= LIMIT) return null;
  const noun = NOUNS[currency];
  if (whole === 0n) return `صفر ${noun.singular}`;

  const groups: number[] = [];
  for (let rest = whole; rest > 0n; rest /= 1000n) groups.push(Number(rest % 1000n));
  const lowest = groups.findIndex((g) => g !== 0);
  const lastTwo = lowest === 0 ? groups[0] % 100 : 0;
  // A final 1 or 2 is said by the noun itself ("دينار عراقي واحد", "ديناران عراقيان").
  const taken = lastTwo === 1 || lastTwo === 2 ? lastTwo : 0;
  groups[0] -= taken;

  const parts: string[] = [];
  for (let g = groups.length - 1; g >= 0; g--) {
    if (groups[g] === 0) continue;
    parts.push(g === 0 ? unitsGroup(groups[0], taken === 0) : scaleGroup(groups[g], SCALES[g - 1], g === lowest));
  }
  const said = parts.join(' و');
  if (taken) {
    const form = taken === 1 ? noun.one : noun.two;
    return said ? `فقط ${said} و${form} لا غير` : `فقط ${form} لا غير`;
  }
  const form = lastTwo >= 3 && lastTwo <= 10 ? noun.plural : lastTwo >= 11 ? noun.accusative : noun.singular;
  return `فقط ${said} ${form} لا غير`;
}
