// Correcting the amount of a recorded receipt (an input error): the old amount and the
// reason are kept by the core; nothing new is received or paid back.

import { useRef, useState } from 'react';
import { backend, dealTotals, formatDate, parseAmount, receiptAmount } from '../../../lib';
import { Alert, Amount, Button, CheckLine, Dialog, TextAreaField, errorText, focusFirstInvalid, useCurrencyUnit } from '../../../controls';
import { MoneyInput } from '../../../controls/MoneyInput';
import { amountOrZero, type FinanceDeal } from './financeMath';

export interface ReceiptCorrectionDialogProps {
  deal: FinanceDeal;
  receiptId: string;
  onClose: () => void;
  onSaved: () => void;
  onFailed: () => void;
}

export const CONFIRM_CORRECTION = 'أكد مراجعة المبلغ الصحيح قبل الحفظ.';

/** The net received after the correction, or null while the new amount does not read. */
export function correctedNet(deal: FinanceDeal, receiptId: string, amount: string): bigint | null {
  const receipt = deal.receipts?.find((r) => r.id === receiptId);
  const typed = parseAmount(amount);
  const current = receipt ? parseAmount(receiptAmount(receipt)) : null;
  if (!typed.ok || !current?.ok) return null;
  return dealTotals(deal).net - current.value + typed.value;
}

export function ReceiptCorrectionDialog({ deal, receiptId, onClose, onSaved, onFailed }: ReceiptCorrectionDialogProps) {
  const unit = useCurrencyUnit();
  const receipt = deal.receipts?.find((r) => r.id === receiptId);
  const [amount, setAmount] = useState(() => (receipt ? receiptAmount(receipt) : ''));
  const [reason, setReason] = useState('');
  const [confirmed, setConfirmed] = useState(false);
  const [confirmError, setConfirmError] = useState('');
  const [error, setError] = useState('');
  const [saving, setSaving] = useState(false);
  const savingRef = useRef(false);

  const net = amount === '' ? null : correctedNet(deal, receiptId, amount);
  const fee = amountOrZero(deal.fee);

  const save = async () => {
    if (savingRef.current) return;
    if (!confirmed) {
      setConfirmError(CONFIRM_CORRECTION);
      focusFirstInvalid();
      return;
    }
    savingRef.current = true;
    setSaving(true);
    setError('');
    try {
      await backend.correctReceipt(deal.id, receiptId, amount, reason, deal.version ?? 0);
      onSaved();
    } catch (failure) {
      setError(errorText(failure));
      onFailed();
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const unconfirm = () => setConfirmed(false);
  return (
    <Dialog title="تصحيح دفعة مسجلة" onClose={onClose} busy={saving}>
      <p className="dialog-subject">{deal.title}</p>
      <p className="dialog-lead">لتصحيح خطأ إدخال فقط. لا يسجّل قبضاً أو رداً نقدياً جديداً. يُصحّح تقرير فترة الدفعة الأصلية مع حفظ المبلغ القديم والسبب.</p>
      {receipt && (
        <p>
          المبلغ المسجل: <Amount value={receiptAmount(receipt)} /> · تاريخ الدفعة: {formatDate(receipt.date)}
        </p>
      )}
      <MoneyInput
        label={`المبلغ الصحيح للدفعة (${unit})`}
        value={amount}
        onChange={(next) => {
          setAmount(next);
          unconfirm();
        }}
        hint="اكتب صفراً إذا كانت الدفعة مسجلة بالخطأ ولم تُستلم."
      />
      <TextAreaField
        label="سبب تصحيح الدفعة"
        value={reason}
        onChange={(next) => {
          setReason(next);
          unconfirm();
        }}
      />
      {net !== null && (
        <div className="calculation-summary">
          <span>صافي المقبوض بعد التصحيح</span>
          <strong>
            <Amount value={net} />
          </strong>
          {net >= 0n && deal.cancelled !== true && (
            <small>
              {net > fee ? 'واجب الإرجاع' : 'المتبقي للمكتب'}: <Amount value={net > fee ? net - fee : fee - net} />
            </small>
          )}
          {deal.cancelled === true && (
            <small>{deal.cancellationDisposition === 'keep' ? 'الصفقة ملغاة؛ يبقى المقبوض المصحح للمكتب.' : 'الصفقة ملغاة؛ يبقى صافي المقبوض واجب الإرجاع.'}</small>
          )}
        </div>
      )}
      <CheckLine
        checked={confirmed}
        onChange={(checked) => {
          setConfirmed(checked);
          if (checked) setConfirmError('');
        }}
        error={confirmError && !confirmed ? confirmError : undefined}
      >
        راجعت المبلغ الفعلي وأؤكد تصحيح خطأ التسجيل
      </CheckLine>
      {error && <Alert>{error}</Alert>}
      <div className="form-actions">
        <Button tone="ghost" onClick={onClose} disabled={saving}>
          تراجع
        </Button>
        <Button tone="primary" busy={saving} onClick={() => void save()}>
          حفظ تصحيح الدفعة
        </Button>
      </div>
    </Dialog>
  );
}
