// The office rules that every office accepts before working, and the texts around them.

import { countPhrase, pluralCategory } from '../../lib';
import type { NounForms } from '../../lib';

/** The version of the rules these pages show and accept. */
export const RULES_VERSION = 2;

export const rulePoints: { title: string; body: string }[] = [
  {
    title: 'بيانات المكتب على هذا الجهاز',
    body: 'يحفظ البرنامج بيانات المكتب على هذا الجهاز وحده. احفظ نسخة احتياطية على ذاكرة USB كل أسبوع.',
  },
  {
    title: 'رمز المكتب سري',
    body: 'لا تعطِ رمز المكتب أو كلمة المرور لأحد من خارج المكتب. غيّره من «الإعدادات» إذا عرفه غيركم.',
  },
  {
    title: 'المقبوضات والتصحيحات مسجّلة',
    body: 'يُسجَّل كل وصل وكل تصحيح في سجل المكتب مع تاريخه، ويُكتب سبب كل تصحيح.',
  },
];

export const pointForms: NounForms = { one: 'نقطة', two: 'نقطتان', few: 'نقاط', many: 'نقطة', feminine: true };

// The number words before a feminine noun from 3 to 10 (the masculine-looking forms).
const FEMININE_FEW = ['ثلاث', 'أربع', 'خمس', 'ست', 'سبع', 'ثماني', 'تسع', 'عشر'];

/** A count of points in words where Arabic writes them ("ثلاث نقاط", "نقطتان",
 * "نقطة واحدة"); from 11 on the digits and the noun, as countPhrase writes them. */
export function pointsPhrase(n: number): string {
  if (pluralCategory(n) === 'few' && n >= 3 && n <= 10) return `${FEMININE_FEW[n - 3]} ${pointForms.few}`;
  return countPhrase(n, pointForms);
}

const CHANGED = 'تغيّرت القواعد منذ آخر موافقة للمكتب. اقرأها ثم وافق للمتابعة.';

/** The introduction of the rules card; it starts with the sentence on changed rules
 * when an earlier version was accepted for this data. */
export function rulesIntro(earlierAccepted: boolean): string {
  const short = `${pointsPhrase(rulePoints.length)} قصيرة عن استخدام QUARN في مكتبك. تجدها أيضاً في «الإعدادات».`;
  return earlierAccepted ? `${CHANGED} ${short}` : short;
}
