// The fields of swap terms: the kind of swap and, for a swap with a price difference,
// the amount and who pays it. A given error sits under the one field it is about.

import { swapModeLabels, swapPayerLabels } from '../lib/catalog';
import { useCurrencyUnit } from './Amount';
import { SelectField } from './fields';
import { MoneyInput } from './MoneyInput';

/** Swap terms while they are edited: the payer and the difference may still be empty. */
export interface SwapDraft {
  mode?: string;
  difference?: string;
  payer?: string | null;
}

export interface SwapFieldsProps {
  /** The terms being edited; null or {} while none exist. */
  value: SwapDraft | null;
  onChange: (value: SwapDraft) => void;
  error?: string;
  /** The currency unit of the difference; the surrounding scope's by default. */
  unit?: string;
}

/** Which field carries the error of `value`: the mode select unless the mode is known,
 * the payer select while a difference has no payer, else the difference. */
export function swapErrorTarget(value: SwapDraft | null): 'mode' | 'payer' | 'difference' {
  const mode = value?.mode;
  if (mode !== 'direct' && mode !== 'difference') return 'mode';
  if (mode === 'difference' && !value?.payer) return 'payer';
  return mode === 'difference' ? 'difference' : 'mode';
}

export function SwapFields({ value, onChange, error, unit }: SwapFieldsProps) {
  const scoped = useCurrencyUnit();
  const shownUnit = unit ?? scoped;
  const mode = value?.mode === 'direct' || value?.mode === 'difference' ? value.mode : '';
  const target = error ? swapErrorTarget(value) : null;
  return (
    <>
      <SelectField
        label="نوع البدل"
        value={mode}
        onChange={(next) => {
          if (next === 'direct') onChange({ mode: 'direct' });
          else if (next === 'difference') onChange({ mode: 'difference', difference: '', payer: '' });
        }}
        options={swapModeLabels}
        empty={mode === '' ? 'حدد نوع البدل' : ''}
        error={target === 'mode' ? error : undefined}
      />
      {mode === 'difference' && (
        <>
          <MoneyInput
            label={`الفارق السعري (${shownUnit})`}
            value={value?.difference ?? ''}
            onChange={(difference) => onChange({ ...value, mode: 'difference', difference })}
            required
            error={target === 'difference' ? error : undefined}
          />
          <SelectField
            label="من يدفع الفارق؟"
            value={value?.payer ?? ''}
            onChange={(payer) => onChange({ ...value, mode: 'difference', payer })}
            options={swapPayerLabels}
            empty={value?.payer ? '' : 'اختر من يدفع الفارق'}
            error={target === 'payer' ? error : undefined}
          />
        </>
      )}
    </>
  );
}
