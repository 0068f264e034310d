// The quick PIN of this computer: whether one is set, setting or changing it with the
// office code, and switching it off.

import { useEffect, useState, type FormEvent } from 'react';
import { backend, checkQuickPin } from '../../../lib';
import { Alert, Button, Panel, SecretField, errorText } from '../../../controls';
import { useBusyAction } from './busyAction';

const PIN_MISMATCH = 'الرمزان غير متطابقين. أعد كتابة الرمز السريع.';

export function QuickPinSection() {
  const [isSet, setIsSet] = useState<boolean | null>(null);
  const [open, setOpen] = useState(false);
  const [code, setCode] = useState('');
  const [pin, setPin] = useState('');
  const [confirm, setConfirm] = useState('');
  const [done, setDone] = useState('');
  const { busy, error, setError, run, running } = useBusyAction();

  useEffect(() => {
    let live = true;
    backend.pinStatus().then(
      (set) => live && setIsSet(set),
      () => live && setIsSet(false),
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (open) document.getElementById('quick-pin-code')?.focus();
  }, [open]);

  if (isSet === null) return null;

  const close = () => {
    setOpen(false);
    setCode('');
    setPin('');
    setConfirm('');
    setError('');
  };

  const save = (event: FormEvent) => {
    event.preventDefault();
    if (running.current) return;
    setDone('');
    const checked = checkQuickPin(pin);
    if ('error' in checked) {
      setError(checked.error);
      return;
    }
    const again = checkQuickPin(confirm);
    if (!('pin' in again) || again.pin !== checked.pin) {
      setError(PIN_MISMATCH);
      return;
    }
    void run(
      async () => {
        await backend.setPin(code, pin);
        setIsSet(true);
        close();
        setDone('فُعّل الدخول السريع. استخدمه في المرة القادمة عند الدخول.');
      },
      (failure) => {
        setCode('');
        return errorText(failure);
      },
    );
  };

  const clear = () =>
    run(async () => {
      setDone('');
      await backend.clearPin();
      setIsSet(false);
      setDone('أُوقف الدخول السريع على هذا الجهاز.');
    });

  return (
    <Panel
      title="الدخول السريع"
      description={
        <>
          رمز من 4 إلى 6 أرقام يفتح البرنامج على هذا الجهاز فقط. المالية والنسخ الاحتياطية وبيانات المكتب تبقى تطلب{' '}
          <strong>رمز المكتب</strong>.
        </>
      }
    >
      {open ? (
        <form onSubmit={save} noValidate>
          <SecretField id="quick-pin-code" label="رمز المكتب الحالي" value={code} onChange={setCode} />
          <SecretField
            label="الرمز السريع الجديد"
            value={pin}
            onChange={setPin}
            numeric
            autoComplete="new-password"
            hint="4 إلى 6 أرقام، لا تكرار رقم واحد ولا أرقام متتالية."
          />
          <SecretField label="تأكيد الرمز السريع" value={confirm} onChange={setConfirm} numeric autoComplete="new-password" />
          {error && <Alert>{error}</Alert>}
          <div className="form-actions">
            <Button tone="ghost" onClick={close} disabled={busy}>
              تراجع
            </Button>
            <Button type="submit" tone="primary" busy={busy}>
              حفظ الرمز السريع
            </Button>
          </div>
        </form>
      ) : (
        <>
          <p>
            {isSet ? (
              'الدخول السريع مفعّل على هذا الجهاز.'
            ) : (
              <>
                الدخول السريع غير مفعّل. يدخل المكتب <strong>برمز المكتب.</strong>
              </>
            )}
          </p>
          {done && (
            <p className="form-success" role="status">
              {done}
            </p>
          )}
          {error && <Alert>{error}</Alert>}
          <div className="form-actions">
            <Button tone="primary" onClick={() => setOpen(true)}>
              {isSet ? 'تغيير الرمز السريع' : 'تفعيل الدخول السريع'}
            </Button>
            {isSet && (
              <Button onClick={() => void clear()} busy={busy}>
                إيقاف الدخول السريع
              </Button>
            )}
          </div>
        </>
      )}
    </Panel>
  );
}
