// Money must never pass through floating point: a double holds 15 to 17 digits and the
// office's amounts reach 18. This reads the money sources themselves.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const MONEY_SOURCES = ['money.ts'];
const FLOAT_USE = /\bNumber\b|\bparseFloat\b|\bparseInt\b|\bMath\.|\.toFixed\b|\.toPrecision\b|\d\.\d|\d[eE]\d/;

// The lines of code (comments and string contents left out) that compute in floating point.
function floatLines(source: string): string[] {
  const code = source
    .replace(/\/\*[\s\S]*?\*\//g, '')
    .replace(/\/\/.*$/gm, '')
    .replace(/(['"`])(?:\\.|(?!\1).)*\1/g, "''");
  return code.split('\n').filter((line) => FLOAT_USE.test(line));
}

describe('money sources', () => {
  it('the check catches a floating-point reading', () => {
    expect(floatLines('const v = parseFloat(text) * 1000;')).toHaveLength(1);
    expect(floatLines('const v = Number(text);')).toHaveLength(1);
    expect(floatLines('const v = Math.round(a / b);')).toHaveLength(1);
    expect(floatLines('const v = a * 0.001;')).toHaveLength(1);
    expect(floatLines("const v = BigInt(whole) * 1000n; // not Number('x')")).toEqual([]);
  });

  it.each(MONEY_SOURCES)('%s computes without floating point', (file) => {
    expect(floatLines(readFileSync(join(import.meta.dirname, file), 'utf8'))).toEqual([]);
  });
});
