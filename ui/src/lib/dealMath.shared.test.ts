// The core checks the same table (core/tests/commission_shared_cases_test.cpp), so the
// figures the pages show while typing are the ones the core stores.
import { describe, expect, it } from 'vitest';
import cases from '../shared/commission-cases.json';
import { commissionTerms, proratedRentCommission, rentTermEnd, type FeeRule } from './dealMath';

function outcome(run: () => unknown): unknown {
  try {
    return run();
  } catch (e) {
    return { refusal: (e as Error).message };
  }
}

describe('shared commission cases', () => {
  it.each(cases.rentEnd)('term end of %j', (c) => {
    const got = outcome(() => rentTermEnd(c.start, c.months, c.rule as FeeRule));
    expect(got).toEqual('refusal' in c ? { refusal: c.refusal } : c.end);
  });

  it.each(cases.prorate)('proration of %j', (c) => {
    const got = outcome(() => proratedRentCommission(c.monthly, c.start, c.months, c.returnedOn, c.rule as FeeRule));
    expect(got).toEqual('refusal' in c ? { refusal: c.refusal } : c.fee);
  });

  it.each(cases.terms)('typed commission %j', (c) => {
    const got = outcome(() => commissionTerms(c.mode as 'rate' | 'amount', c.value, c.base, c.periodMonths, c.rent, c.rule as FeeRule));
    expect(got).toEqual('refusal' in c ? { refusal: c.refusal } : { monthly: c.monthly, rate: c.rate });
  });
});
