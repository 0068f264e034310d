// The settings panel that chooses the automatic lock's minutes for this computer. Each
// choice is shown at once and sent; only the latest choice's answer counts, and a
// refused one puts the value before it back.

import { useEffect, useRef, useState } from 'react';
import { backend } from '../../lib/backend';
import { autoLockChoiceLabel, autoLockChoices } from '../../lib';
import { Alert, Panel, SelectField, errorText } from '../../controls';
import type { Notify } from '../workspace/toast';
import { announceAutoLockChanged } from './events';
import './autolock.css';

export interface AutoLockSettingProps {
  /** The workspace's toast. */
  notify: Notify;
}

const OPTIONS: [string, string][] = autoLockChoices.map((m) => [String(m), autoLockChoiceLabel(m)]);

/** The toast after a change to `minutes` was stored. */
export function autoLockChangedText(minutes: number): string {
  return minutes === 0 ? 'أُوقف القفل التلقائي على هذا الجهاز.' : `فُعّل القفل التلقائي ${autoLockChoiceLabel(minutes)} دون استخدام.`;
}

export function AutoLockSetting({ notify }: AutoLockSettingProps) {
  const [minutes, setMinutes] = useState<number | null>(null);
  const [error, setError] = useState('');
  const sequence = useRef(0);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    backend.autoLockMinutes().then(
      (m) => mounted.current && setMinutes((held) => held ?? m),
      () => mounted.current && setMinutes((held) => held ?? 0),
    );
    return () => {
      mounted.current = false;
    };
  }, []);

  if (minutes === null) return null;

  const choose = async (text: string) => {
    const next = Number(text);
    const previous = minutes;
    const n = ++sequence.current;
    setMinutes(next);
    setError('');
    try {
      await backend.setAutoLockMinutes(next);
      if (!mounted.current || n !== sequence.current) return;
      announceAutoLockChanged(next);
      notify(autoLockChangedText(next));
    } catch (failure) {
      if (!mounted.current || n !== sequence.current) return;
      setMinutes(previous);
      setError(errorText(failure));
    }
  };

  return (
    <div className="autolock-setting">
      <Panel title="القفل التلقائي" description="يُقفل البرنامج على هذا الجهاز حين لا يُستخدم المدة التي تختارها، ثم يُطلب الدخول من جديد.">
        <SelectField
          label="قفل البرنامج"
          value={String(minutes)}
          onChange={(v) => void choose(v)}
          options={OPTIONS}
          empty=""
          hint="يظهر تنبيه قبل القفل بـ 30 ثانية. لا يُقفل أثناء تعديل لم يُحفظ، ومسودة العقار الجديد تبقى محفوظة."
        />
        {error && <Alert>{error}</Alert>}
      </Panel>
    </div>
  );
}
