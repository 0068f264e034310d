// The core checks the same table (core/tests/fold_shared_cases_test.cpp): the pages'
// local search and twin detection fold exactly as the core's search and twin checks.
import { describe, expect, it } from 'vitest';
import cases from '../shared/fold-cases.json';
import { foldForSearch, foldNumberText, foldText } from './fold';
import { phoneSearchForm, textMatcher, twinKey } from './matching';

const tables: [string, [string, string][], (text: string) => string][] = [
  ['search', cases.search as [string, string][], foldForSearch],
  ['plain', cases.plain as [string, string][], foldText],
  ['numbers', cases.numbers as [string, string][], foldNumberText],
  ['twin', cases.twin as [string, string][], twinKey],
  ['phoneSearch', cases.phoneSearch as [string, string][], phoneSearchForm],
];

describe.each(tables)('shared %s cases', (_name, rows, fold) => {
  it.each(rows)('%j gives %j', (input, expected) => {
    expect(fold(input)).toBe(expected);
  });
});

describe('shared textMatch cases', () => {
  it.each(cases.textMatch as [string, string, string, boolean][])('%j in %j with phone %j: %j', (search, text, phone, matches) => {
    expect(textMatcher(search)(text, phone ? [phone] : [])).toBe(matches);
  });
});
