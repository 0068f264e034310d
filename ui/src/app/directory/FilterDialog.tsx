// The directory's filter dialog. It edits a copy of the filters; applying checks the
// copy and hands it back, an error stays in the dialog under its field.

import { useState } from 'react';
import type { FormEvent } from 'react';
import {
  marketStatusLabels,
  priceLabel,
  propertyTypeLabels,
  rentPeriodLabels,
  swapModeLabels,
  transactionTypeLabels,
} from '../../lib';
import { Alert, Button, Dialog, Panel, SelectField, TextField, focusFirstInvalid } from '../../controls';
import { CriteriaFields } from '../../controls/CriteriaFields';
import { MoneyInput } from '../../controls/MoneyInput';
import type { Filters } from './directoryView';
import { checkFilters, withTransactionType } from './filterRules';

export interface FilterDialogProps {
  filters: Filters;
  onApply: (filters: Filters) => void;
  onClose: () => void;
}

export function FilterDialog({ filters, onApply, onClose }: FilterDialogProps) {
  const [copy, setCopy] = useState<Filters>(filters);
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [general, setGeneral] = useState('');

  const change = (next: Filters) => {
    setCopy(next);
    setErrors({});
    setGeneral('');
  };
  const set = (key: string) => (value: string) => change({ ...copy, [key]: value });

  const apply = (event: FormEvent) => {
    event.preventDefault();
    const result = checkFilters(copy);
    if (result.ok) {
      onApply(result.filters);
      return;
    }
    if (result.key) {
      setErrors({ [result.key]: result.message });
      focusFirstInvalid();
    } else {
      setGeneral(result.message);
    }
  };

  const type = copy.transactionType ?? '';
  const word = priceLabel(type);
  return (
    <Dialog title="تصفية العروض" onClose={onClose} wide>
      <form onSubmit={apply} noValidate>
        <Panel title="المعايير الأساسية">
          {!type && <p className="muted">اختر نوع المعاملة لتحديد السعر أو الإيجار أو مدة الرهن.</p>}
          <div className="fields-grid">
            <SelectField
              label="نوع المعاملة"
              value={type}
              onChange={(value: string) => change(withTransactionType(copy, value))}
              options={transactionTypeLabels}
              empty="الكل"
              error={errors.transactionType}
            />
            <SelectField
              label="نوع العقار"
              value={copy.propertyType ?? ''}
              onChange={set('propertyType')}
              options={propertyTypeLabels}
              empty="الكل"
            />
            <SelectField
              label="حالة العقار بالسوق"
              value={copy.marketStatus ?? ''}
              onChange={set('marketStatus')}
              options={marketStatusLabels}
              empty="الكل"
            />
          </div>
        </Panel>
        {type && (
          <Panel title={word}>
            <div className="fields-grid">
              {(['priceMin', 'priceMax'] as const).map((key) => (
                <MoneyInput
                  key={key}
                  label={`${word} ${key === 'priceMin' ? 'من' : 'إلى'} (د.ع)`}
                  value={copy[key] ?? ''}
                  onChange={set(key)}
                  error={errors[key]}
                />
              ))}
              {type === 'swap' && (
                <SelectField
                  label="نوع البدل"
                  value={copy.swapMode ?? ''}
                  onChange={set('swapMode')}
                  options={swapModeLabels}
                  empty="الكل"
                />
              )}
              {type === 'rent' && (
                <SelectField
                  label="نظام تسديد الإيجار"
                  value={copy.rentPaymentPeriod ?? ''}
                  onChange={(value: string) => change({ ...copy, rentPaymentPeriod: value, priceMin: '', priceMax: '' })}
                  options={rentPeriodLabels}
                  empty="كل الفترات"
                  error={errors.rentPaymentPeriod}
                />
              )}
              {type === 'mortgage' && (
                <TextField
                  label="مدة الرهن (سنوات)"
                  inputMode="numeric"
                  placeholder="لا يشترط"
                  value={copy.mortgageYears ?? ''}
                  onChange={(e) => set('mortgageYears')(e.target.value)}
                  error={errors.mortgageYears}
                />
              )}
            </div>
          </Panel>
        )}
        <CriteriaFields value={copy} onChange={change} errors={errors} />
        {general && <Alert>{general}</Alert>}
        <div className="form-actions">
          <Button tone="ghost" onClick={() => change({})}>
            إعادة ضبط
          </Button>
          <Button type="submit" tone="primary">
            تطبيق التصفية
          </Button>
        </div>
      </form>
    </Dialog>
  );
}
