// The office's net receipts per month or year as plain bars, with the numbers table
// that carries the same data for screen readers and for the dollar deals.

import { memo } from 'react';
import { formatSignedAmount, monthNames } from '../../../lib';
import { Amount, LtrText } from '../../../controls';
import { chartBars } from './financeMath';

export interface FinanceChartProps {
  mode: 'months' | 'years';
  buckets: readonly string[];
  values: readonly bigint[];
  /** The dollar values per bucket, when some deal is in dollars. */
  usd?: readonly bigint[];
}

function bucketLabel(mode: 'months' | 'years', bucket: string): string {
  if (mode === 'years') return bucket;
  return monthNames[Number(bucket.slice(-2)) - 1] ?? bucket;
}

// Each answer decodes new arrays; a new page or filter of the list brings the same figures.
function sameItems<T>(a: readonly T[] | undefined, b: readonly T[] | undefined): boolean {
  return a === b || (a !== undefined && b !== undefined && a.length === b.length && a.every((item, i) => item === b[i]));
}

function sameChart(a: FinanceChartProps, b: FinanceChartProps): boolean {
  return a.mode === b.mode && sameItems(a.buckets, b.buckets) && sameItems(a.values, b.values) && sameItems(a.usd, b.usd);
}

// Memoised on its figures: the page renders on every key and answer of the list.
export const FinanceChart = memo(function FinanceChart({ mode, buckets, values, usd }: FinanceChartProps) {
  const bars = chartBars(values);
  return (
    <>
      <div className="finance-chart-scroll" role="region" aria-label="الرسم المالي القابل للتمرير" tabIndex={0}>
        <div className="chart" role="img" aria-label="رسم صافي سعي المكتب المقبوض بعد المردود؛ القيم متاحة في جدول الأرقام أدناه.">
          {bars.map((bar, i) => (
            <div className="chart-column" key={buckets[i] ?? i} data-bucket={buckets[i]}>
              <span className="chart-value">{bar.value === 0n ? '' : <LtrText>{formatSignedAmount(bar.value)}</LtrText>}</span>
              <span
                className={`chart-bar${bar.tone === 'zero' ? ' zero' : ''}${bar.tone === 'negative' ? ' negative' : ''}`}
                style={{ height: `${bar.height}%` }}
              />
              <small>{bucketLabel(mode, buckets[i] ?? '')}</small>
            </div>
          ))}
        </div>
      </div>
      <details className="chart-table">
        <summary>عرض أرقام الرسم</summary>
        <table>
          <caption>أرقام الرسم: صافي المقبوض لكل فترة</caption>
          <thead>
            <tr>
              <th scope="col">الفترة</th>
              <th scope="col">المبلغ (د.ع)</th>
              {usd && <th scope="col">المبلغ ($)</th>}
            </tr>
          </thead>
          <tbody>
            {buckets.map((bucket, i) => (
              <tr key={bucket}>
                <th scope="row">{bucketLabel(mode, bucket)}</th>
                <td>
                  <Amount value={values[i] ?? 0n} unit="" />
                </td>
                {usd && (
                  <td>
                    <Amount value={usd[i] ?? 0n} unit="" />
                  </td>
                )}
              </tr>
            ))}
          </tbody>
        </table>
      </details>
      <p className="finance-note">
        الرسم يعرض المقبوض ناقص المردود فعلياً بتاريخ كل حركة. القيمة السالبة تعني أن المردود أكبر من المقبوض خلال الفترة.
        {usd && ' الرسم بالدينار؛ أرقام الدولار في جدول الأرقام.'}
      </p>
    </>
  );
}, sameChart);
