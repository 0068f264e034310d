import { describe, expect, it } from 'vitest';
import {
  NO_MONTHLY_MESSAGE,
  commissionAboveBaseWarning,
  commissionDisplay,
  commissionReady,
  commissionTerms,
  commissionUntilReturn,
  dealTotals,
  dueState,
  effectiveFeeRule,
  keepableFee,
  pendingRate,
  proratedRentCommission,
  receiptSnapshot,
  rentEndDate,
  rentPeriodText,
  type DealFigures,
} from './dealMath';

function deal(over: Partial<DealFigures> = {}): DealFigures {
  return { type: 'sale', amount: '100000.000', fee: '1000.000', receipts: [], refunds: [], commissionHistory: [], ...over };
}

describe('rent terms and proration', () => {
  it('ends a rule 1 term on the first of a month and a rule 2 term on the same day', () => {
    expect(rentEndDate('2025-01-15', 1, 1)).toBe('2025-01-31');
    expect(rentEndDate('2025-01-31', 12, 2)).toBe('2026-01-30');
    expect(rentEndDate('2025-03-01', 1, 2)).toBe('2025-03-31');
    expect(() => rentEndDate('2025-01-01', 0, 1)).toThrow('حدد تاريخاً صحيحاً ومدة بين شهر و120 شهراً.');
  });

  it('earns 17/31 of a month under rule 1 from 15 January and half under rule 2 at mid-February', () => {
    expect(proratedRentCommission('31000', '2025-01-15', 1, null, 1)).toBe('17000.000');
    expect(proratedRentCommission('1000', '2025-01-31', 1, '2025-02-14', 2)).toBe('500.000');
    expect(proratedRentCommission('1000', '2025-01-31', 1, '2025-01-31', 2)).toBe('0.000');
    expect(proratedRentCommission('1000', '2025-01-15', 3, '2030-01-01', 1)).toBe(proratedRentCommission('1000', '2025-01-15', 3, null, 1));
  });

  it('works a deal out until its return with its own rule, and refuses a deal without a monthly', () => {
    const rent = deal({ type: 'rent', monthly: '1000', start: '2025-01-31', months: 1, feeRule: 1, commissionPending: true });
    expect(effectiveFeeRule(rent)).toBe(2);
    expect(effectiveFeeRule({ feeRule: 1 })).toBe(1);
    expect(commissionUntilReturn(rent, '2025-02-14')).toBe('500.000');
    expect(() => commissionUntilReturn({ ...rent, monthly: null }, '2025-02-14')).toThrow(NO_MONTHLY_MESSAGE);
  });

  it('describes the period, and the shorter first term under rule 1', () => {
    expect(rentPeriodText('2025-01-15', 1, null, 1)).toEqual({
      text: 'من 15/1/2025 إلى 1/2/2025',
      short: 'تنتهي المدة في أول الشهر، فهي أقصر من شهر كامل بـ 14 يوماً.',
    });
    expect(rentPeriodText('2025-01-02', 2, null, 1)?.short).toBe('تنتهي المدة في أول الشهر، فهي أقصر من شهرين بيوم واحد.');
    expect(rentPeriodText('2025-01-03', 12, undefined, 1)?.short).toBe('تنتهي المدة في أول الشهر، فهي أقصر من 12 شهراً بيومين.');
    expect(rentPeriodText('2025-01-15', 6, '2025-03-01', 1)).toEqual({ text: 'من 15/1/2025 إلى 1/3/2025 (تاريخ الإعادة)', short: '' });
    expect(rentPeriodText('2025-01-15', 1, null, 2)).toEqual({ text: 'من 15/1/2025 إلى 15/2/2025', short: '' });
    expect(rentPeriodText('2025-01-15', 121, null, 1)).toBeNull();
  });
});

describe('typed commissions', () => {
  it('shows a rounded rule 2 monthly with "about", and a rule 1 one as it is', () => {
    expect(commissionDisplay('250.400', 2)).toEqual({ value: '250.000', about: true });
    expect(commissionDisplay('250.000', 2)).toEqual({ value: '250.000', about: false });
    expect(commissionDisplay('250.400', 1)).toEqual({ value: '250.400', about: false });
  });

  it('rounds an amount to whole units under rule 2 except for a rent', () => {
    expect(commissionTerms('amount', '250.4', '1000000', 1, false, 2).monthly).toBe('250.000');
    expect(commissionTerms('amount', '250.4', '1000000', 1, true, 2).monthly).toBe('250.400');
  });

  it.each([
    ['sale', 'amount', '101', '100', 1, 'السعي أكبر من سعر البيع. تأكد من المبلغ قبل الحفظ.'],
    ['rent', 'amount', '40', '100', 3, 'السعي الشهري أكبر من الإيجار الشهري. تأكد من المبلغ قبل الحفظ.'],
    ['swap', 'amount', '101', '100', 1, 'السعي أكبر من مبلغ الأساس. تأكد من المبلغ قبل الحفظ.'],
    ['sale', 'amount', '100', '100', 1, ''],
    ['sale', 'rate', '200', '100', 1, ''],
    ['sale', 'amount', '101', '0', 1, ''],
    ['sale', 'amount', 'x', '100', 1, ''],
  ])('warns a %s %s commission of %s over %s (%i months)', (type, mode, value, base, months, warning) => {
    expect(commissionAboveBaseWarning(type, mode, value, base, months)).toBe(warning);
  });
});

describe('totals and due states', () => {
  const receipts = [
    { id: 'r1', amount: '600', date: '2025-01-01' },
    { id: 'r2', amount: '700', date: '2025-01-02', correctedAmount: '500' },
  ];

  it('sums corrected receipts and refunds', () => {
    const d = deal({ receipts, refunds: [{ id: 'f', amount: '100', date: '2025-01-03' }] });
    expect(dealTotals(d)).toEqual({ received: 1_100_000n, refunded: 100_000n, net: 1_000_000n, remaining: 0n, refundDue: 0n });
    expect(dealTotals(deal({ receipts: receipts.slice(0, 1) }))).toMatchObject({ remaining: 400_000n, refundDue: 0n });
    expect(dealTotals(deal({ receipts, fee: '900' }))).toMatchObject({ remaining: 0n, refundDue: 200_000n });
    expect(keepableFee(deal({ receipts: receipts.slice(0, 1) }))).toBe('600.000');
    expect(keepableFee(deal({ receipts }))).toBe('1000.000');
  });

  it('gives zero remaining and due while pending, whatever was received', () => {
    expect(dealTotals(deal({ commissionPending: true, receipts, fee: '0.000' }))).toMatchObject({ remaining: 0n, refundDue: 0n });
  });

  it.each([
    [{ commissionPending: true }, 'pending'],
    [{ cancelled: true, receipts, fee: '900' }, 'settlement'],
    [{ cancelled: true, receipts: receipts.slice(0, 1) }, 'settled'],
    [{ receipts: receipts.slice(0, 1) }, 'outstanding'],
    [{ receipts, fee: '1100' }, 'complete'],
  ] as [Partial<DealFigures>, string][])('%j is %s', (over, state) => {
    expect(dueState(deal(over))).toBe(state);
  });

  it('knows when a pending commission can be set without more input', () => {
    expect(pendingRate(deal({ commissionPending: true, rate: '2.5' }))).toBe('2.5');
    expect(pendingRate(deal({ commissionPending: true, rate: '0' }))).toBe('');
    expect(pendingRate(deal({ rate: '2.5' }))).toBe('');
    expect(commissionReady(deal())).toBe(true);
    expect(commissionReady(deal({ commissionPending: true }))).toBe(false);
    expect(commissionReady(deal({ commissionPending: true, rate: '1', type: 'rent' }))).toBe(true);
    expect(commissionReady(deal({ commissionPending: true, rate: '1', type: 'swap', amount: '0' }))).toBe(false);
    expect(commissionReady(deal({ commissionPending: true, rate: '1', type: 'swap', amount: '0', commissionBase: '5' }))).toBe(true);
    expect(commissionReady(deal({ commissionPending: true, rate: '1', type: 'swap', amount: '5', commissionBase: '' }))).toBe(false);
    expect(commissionReady(deal({ commissionPending: true, rate: '1', type: 'swap', amount: '5' }))).toBe(true);
  });
});

describe('receiptSnapshot', () => {
  // Baghdad is UTC+3: 09:00Z is noon on the same Baghdad day.
  const first = { id: 'r1', amount: '300', date: '2025-01-10', recordedAt: '2025-01-10T09:00:00Z' };
  const second = { id: 'r2', amount: '200', date: '2025-01-20', recordedAt: '2025-01-20T09:00:00Z' };

  it('answers null for a receipt that is not in the deal', () => {
    expect(receiptSnapshot(deal({ receipts: [first] }), 'nope')).toBeNull();
  });

  it('counts an earlier receipt at its amount before a correction made after this one', () => {
    const corrected = { ...first, correctedAmount: '100', corrections: [{ at: '2025-02-01T09:00:00Z', previous: '300', amount: '100' }] };
    const d = deal({ receipts: [corrected, second] });
    expect(receiptSnapshot(d, 'r2')).toEqual({
      amount: '200',
      correction: null,
      fee: '1000.000',
      feeIsCurrent: false,
      paidSoFar: '500.000',
      remaining: '500.000',
    });
    // The corrected receipt itself shows its correction and its current amount.
    expect(receiptSnapshot(d, 'r1')).toMatchObject({ amount: '100', correction: { original: '300', on: '2025-02-01' }, paidSoFar: '100.000' });
  });

  it('applies a correction made before this receipt', () => {
    const corrected = { ...first, correctedAmount: '100', corrections: [{ at: '2025-01-15T09:00:00Z', amount: '100' }] };
    expect(receiptSnapshot(deal({ receipts: [corrected, second] }), 'r2')?.paidSoFar).toBe('300.000');
  });

  it('takes the lowest amount of same-day corrections for a receipt recorded without a moment', () => {
    const corrected = {
      ...first,
      corrections: [
        { at: '2025-01-20T06:00:00Z', amount: '500' },
        { at: '2025-01-20T07:00:00Z', amount: '250' },
        { at: '2025-01-20T08:00:00Z', amount: '400' },
      ],
      correctedAmount: '400',
    };
    const undated = { id: 'r2', amount: '200', date: '2025-01-20' };
    expect(receiptSnapshot(deal({ receipts: [corrected, undated] }), 'r2')?.paidSoFar).toBe('450.000');
  });

  it('subtracts only the refunds made before the receipt, never below zero', () => {
    const refund = (recordedAt: string | undefined, date: string) => ({ id: 'f', amount: '400', date, recordedAt });
    const before = deal({ receipts: [first, second], refunds: [refund('2025-01-15T09:00:00Z', '2025-01-15')] });
    const after = deal({ receipts: [first, second], refunds: [refund('2025-01-25T09:00:00Z', '2025-01-25')] });
    expect(receiptSnapshot(before, 'r2')?.paidSoFar).toBe('100.000');
    expect(receiptSnapshot(after, 'r2')?.paidSoFar).toBe('500.000');
    expect(receiptSnapshot(before, 'r1')?.paidSoFar).toBe('300.000');
    // A refund without a moment counts before a receipt that has one.
    expect(receiptSnapshot(deal({ receipts: [first], refunds: [refund(undefined, '2025-03-01')] }), 'r1')?.paidSoFar).toBe('0.000');
    // Neither has a moment: by date, the same day counting before.
    const undated = { id: 'u', amount: '300', date: '2025-01-10' };
    expect(receiptSnapshot(deal({ receipts: [undated], refunds: [refund(undefined, '2025-01-10')] }), 'u')?.paidSoFar).toBe('0.000');
    expect(receiptSnapshot(deal({ receipts: [undated], refunds: [refund(undefined, '2025-01-11')] }), 'u')?.paidSoFar).toBe('300.000');
    // Only the refund has one: it does not count.
    expect(receiptSnapshot(deal({ receipts: [undated], refunds: [refund('2025-01-01T00:00:00Z', '2025-01-01')] }), 'u')?.paidSoFar).toBe('300.000');
  });

  it('uses the commission setting in force when the receipt was recorded', () => {
    const history = [
      { at: '2025-03-01T09:00:00Z', fee: '700' },
      { at: '2025-02-01T09:00:00Z', fee: '800' },
      { at: '2025-01-05T09:00:00Z', fee: '900' },
    ];
    const d = deal({ receipts: [first, second], commissionHistory: history });
    expect(receiptSnapshot(d, 'r2')?.fee).toBe('800.000');
    expect(receiptSnapshot(deal({ receipts: [first] }), 'r1')?.fee).toBe('1000.000');
  });

  it('shows the full fee for a receipt before a cancellation or an early return', () => {
    const cancelled = deal({ returned: true, cancelled: true, fee: '0.000', originalFee: '1000', receipts: [first] });
    expect(receiptSnapshot(cancelled, 'r1')).toMatchObject({ fee: '1000.000', feeIsCurrent: false, remaining: '700.000' });
    expect(receiptSnapshot({ ...cancelled, originalFee: null, fee: '600' }, 'r1')).toMatchObject({ fee: '600.000', feeIsCurrent: true });
    const soldBack = deal({ type: 'sale', returned: true, fee: '300', originalFee: '1000', receipts: [first] });
    expect(receiptSnapshot(soldBack, 'r1')?.fee).toBe('300.000');

    const rent = deal({
      type: 'rent',
      feeRule: 1,
      returned: true,
      returnedOn: '2025-02-01',
      returnedAt: '2025-02-01T09:00:00Z',
      fee: '400',
      receipts: [first],
      commissionHistory: [{ at: '2025-02-01T10:00:00Z', fee: '400', monthly: '1000', start: '2025-01-01', months: 3 }],
    });
    expect(receiptSnapshot(rent, 'r1')).toMatchObject({ fee: '3000.000' });
    const broken = { ...rent, commissionHistory: [{ ...rent.commissionHistory![0], months: 0 }] };
    expect(receiptSnapshot(broken, 'r1')).toMatchObject({ fee: '400.000', feeAfterReturn: true });
    const afterReturn = { ...rent, receipts: [{ ...first, recordedAt: '2025-02-01T09:30:00Z' }] };
    expect(receiptSnapshot(afterReturn, 'r1')).toMatchObject({ fee: '400.000' });
    expect('feeAfterReturn' in receiptSnapshot(afterReturn, 'r1')!).toBe(false);
  });
});
