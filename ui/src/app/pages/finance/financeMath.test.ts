// The figures of the finance dialogs and the chart's bars, as tables of cases.
import { describe, expect, it } from 'vitest';
import {
  BASE_NOT_POSITIVE,
  RATE_ABOVE_100,
  VALUE_MISSING,
  ZERO_FEE,
  chartBars,
  commissionFigures,
  commissionPayload,
  freshest,
  initialCommissionValues,
  relistFigures,
  type CommissionValues,
  type FinanceDeal,
} from './financeMath';

const TODAY = '2025-06-15';

function deal(extra: Partial<FinanceDeal> = {}): FinanceDeal {
  return {
    id: 'd1',
    version: 3,
    type: 'sale',
    title: 'دار في المنصور',
    date: '2025-02-01',
    amount: '25000000.000',
    fee: '500000.000',
    rate: '2',
    feeRule: 2,
    receipts: [],
    refunds: [],
    ...extra,
  };
}

const paid = (amount: string, id = 'r1') => ({ id, amount, date: '2025-03-01' });

function values(d: FinanceDeal, patch: Partial<CommissionValues>): CommissionValues {
  return { ...initialCommissionValues(d, false, TODAY), ...patch };
}

describe('commission figures', () => {
  it.each([
    ['rate 2 of a 25,000,000 sale', deal({ commissionPending: true, fee: '0.000' }), {}, '', 500_000_000n],
    ['rate 100 is accepted', deal(), { mode: 'rate', value: '100' }, '', 25_000_000_000n],
    ['rate 100.000001 is refused', deal(), { mode: 'rate', value: '100.000001' }, RATE_ABOVE_100, null],
    ['an empty value', deal(), { mode: 'amount', value: ' ' }, VALUE_MISSING, null],
    ['a zero fee without «بدون سعي»', deal(), { mode: 'amount', value: '0' }, ZERO_FEE, null],
    ['no commission gives a zero fee', deal(), { noCommission: true, value: '' }, '', 0n],
    ['a pending swap without a base', deal({ type: 'swap', commissionPending: true, amount: '0.000', fee: '0.000' }), {}, BASE_NOT_POSITIVE, null],
    // Closed with an empty base: the swap's amount (the property's estimated value) is no base.
    ['a closed swap with its empty base', deal({ type: 'swap', commissionPending: true, commissionBase: '', fee: '0.000' }), {}, BASE_NOT_POSITIVE, null],
    ['a swap record without a base key takes its amount', deal({ type: 'swap', commissionPending: true, fee: '0.000' }), {}, '', 500_000_000n],
  ] as const)('%s', (_name, d, patch, error, fee) => {
    const figures = commissionFigures(d, values(d, patch as Partial<CommissionValues>));
    expect(figures.error).toBe(error);
    expect(figures.fee).toBe(fee);
  });

  it('ties each failure to its field', () => {
    const swap = deal({ type: 'swap', commissionPending: true, amount: '0.000', fee: '0.000' });
    expect(commissionFigures(swap, values(swap, {})).field).toBe('base');
    expect(commissionFigures(deal(), values(deal(), { mode: 'rate', value: '101' })).field).toBe('rate');
    expect(commissionFigures(deal(), values(deal(), { mode: 'amount', value: '' })).field).toBe('amount');
    const rent = deal({ type: 'rent', period: 'monthly', amount: '1000000.000', monthly: '100000.000', months: 12, start: '2025-01-01', fee: '1200000.000' });
    expect(commissionFigures(rent, values(rent, { months: '200' })).field).toBe('start');
  });

  it('prorates a rent that was returned early', () => {
    const rent = deal({
      type: 'rent',
      period: 'monthly',
      amount: '1000000.000',
      monthly: '100000.000',
      months: 12,
      start: '2025-01-01',
      fee: '248387.000',
      returned: true,
      returnedOn: '2025-03-16',
    });
    expect(commissionFigures(rent, values(rent, {})).fee).toBe(248_387_000n);
  });
});

describe('commission payload', () => {
  const fullyPaid = deal({ receipts: [paid('500000.000')] });
  it.each([
    [
      '«بدون سعي» sends no payment whatever the collection',
      deal(),
      { noCommission: true, collection: 'full' },
      { value: '0', noCommission: true, collection: 'none' },
      ['paidOn', 'paid'],
    ],
    [
      'a settlement forces no collection',
      fullyPaid,
      { mode: 'amount', value: '400000', collection: 'full', acknowledge: true },
      { value: '400000', collection: 'none', acknowledgeSettlement: true, expectedVersion: 3 },
      ['paidOn', 'paid'],
    ],
    [
      'a partial collection carries the amount and the date',
      deal({ commissionPending: true, fee: '0.000' }),
      { collection: 'partial', paid: '250000', paidOn: '1/6/2025' },
      { mode: 'rate', value: '2', reason: 'تأكيد اتفاق المكتب', collection: 'partial', paid: '250000', paidOn: '2025-06-01', months: 0 },
      [],
    ],
    [
      'a full collection on a fully paid deal still records (a receipt of 0 is the core’s to refuse)',
      fullyPaid,
      { collection: 'full', paidOn: '' },
      { collection: 'full', paidOn: TODAY },
      ['paid'],
    ],
  ] as const)('%s', (_name, d, patch, expected, absent) => {
    const v = values(d, patch as Partial<CommissionValues>);
    const input = commissionPayload(d, v, commissionFigures(d, v), TODAY);
    expect(input).toMatchObject(expected);
    for (const key of absent) expect(input).not.toHaveProperty(key);
  });

  it('refuses a future receipt date', () => {
    const d = deal();
    const v = values(d, { collection: 'full', paidOn: '1/7/2025' });
    expect(() => commissionPayload(d, v, commissionFigures(d, v), TODAY)).toThrow('تاريخ القبض لا يكون في المستقبل.');
  });
});

describe('relist figures', () => {
  const overpaid = deal({ receipts: [paid('700000.000')] });
  const rent = deal({
    type: 'rent',
    period: 'monthly',
    amount: '1000000.000',
    monthly: '100000.000',
    months: 12,
    start: '2025-01-01',
    date: '2024-12-20',
    fee: '1200000.000',
    receipts: [paid('300000.000')],
  });
  it.each([
    ['no kind waits for the agreement', overpaid, '', '', '1/6/2025', null, null],
    ['cancelled and kept never keeps more than the fee', overpaid, 'cancelled', 'keep', '1/6/2025', '500000.000', { settlement: true, amount: 200_000_000n }],
    ['cancelled and refunded keeps nothing', overpaid, 'cancelled', 'refund', '1/6/2025', '0.000', { settlement: true, amount: 700_000_000n }],
    ['available keeps the fee', deal({ receipts: [paid('100000.000')] }), 'available', '', '1/6/2025', '500000.000', { settlement: false, amount: 400_000_000n }],
    ['a rent made available earns up to the return date', rent, 'available', '', '16/3/2025', '248387.000', { settlement: true, amount: 51_613_000n }],
  ] as const)('%s', (_name, d, kind, disposition, date, fee, difference) => {
    const figures = relistFigures(d, kind, disposition, date, TODAY);
    expect(figures.error).toBe('');
    expect(figures.fee).toBe(fee);
    expect(figures.difference).toEqual(difference);
  });

  it.each([
    ['in the future', deal(), 'cancelled', '16/6/2025', 'اكتب تاريخ إعادة صحيحاً لا يكون في المستقبل.'],
    ['no date', deal(), 'cancelled', '31/2/2025', 'اكتب تاريخ إعادة صحيحاً لا يكون في المستقبل.'],
    ['before the deal', deal(), 'cancelled', '31/1/2025', 'تاريخ الإعادة لا يسبق 2025-02-01. راجع تاريخ الصفقة أو بداية الإيجار.'],
    ['before the rent start', rent, 'available', '25/12/2024', 'تاريخ الإعادة لا يسبق 2025-01-01. راجع تاريخ الصفقة أو بداية الإيجار.'],
  ] as const)('refuses a return date %s', (_name, d, kind, date, message) => {
    expect(relistFigures(d, kind, '', date, TODAY).error).toBe(message);
  });
});

describe('chart bars', () => {
  it.each([
    ['all zero draws flat bars', [0n, 0n], [['0.00', 'zero'], ['0.00', 'zero']]],
    ['a negative month is a danger bar of its share', [-500n, 1000n, 0n], [['50.00', 'negative'], ['100.00', 'positive'], ['0.00', 'zero']]],
    ['one thousandth fills the chart', [1n], [['100.00', 'positive']]],
    ['heights keep two decimals', [1n, 3n], [['33.33', 'positive'], ['100.00', 'positive']]],
    ['big integers beyond floating point', [999_999_999_999_999_999n, 333_333_333_333_333_333n], [['100.00', 'positive'], ['33.33', 'positive']]],
  ] as const)('%s', (_name, input, expected) => {
    expect(chartBars(input).map((b) => [b.height, b.tone])).toEqual(expected);
  });
});

describe('freshest copy', () => {
  it('takes the highest version, a later one on a tie', () => {
    const a = { id: 'a', version: 2 };
    const b = { id: 'b', version: 2 };
    expect(freshest(a, b)).toBe(b);
    expect(freshest({ id: 'c', version: 5 }, a, undefined)).toEqual({ id: 'c', version: 5 });
    expect(freshest(null, undefined)).toBeNull();
  });
});
