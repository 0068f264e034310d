import { describe, expect, it } from 'vitest';
import { pointsPhrase, rulesIntro } from './rulesText';

describe('the rules introduction', () => {
  it.each([
    [1, 'نقطة واحدة'],
    [2, 'نقطتان'],
    [3, 'ثلاث نقاط'],
    [8, 'ثماني نقاط'],
    [10, 'عشر نقاط'],
    [11, '11 نقطة'],
  ])('counts %i points in words', (n, text) => {
    expect(pointsPhrase(n)).toBe(text);
  });

  it('starts with the changed-rules sentence only after an earlier acceptance', () => {
    const short = 'ثلاث نقاط قصيرة عن استخدام QUARN في مكتبك. تجدها أيضاً في «الإعدادات».';
    expect(rulesIntro(false)).toBe(short);
    expect(rulesIntro(true)).toBe(`تغيّرت القواعد منذ آخر موافقة للمكتب. اقرأها ثم وافق للمتابعة. ${short}`);
  });
});
