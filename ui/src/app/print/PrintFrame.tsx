// The print frame shared by both papers: the sheet rendered into a container of its
// own at the end of the body (the only thing printed), the wait for fonts and images,
// the 80 mm page length, and the print itself. Inside the program the shell prints
// and says whether the paper came out; in a browser the page's own print applies.

import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { backend, inDesktop, receiptLengthMm, type PaperSize } from '../../lib';
import { Alert, Button, Dialog, errorText } from '../../controls';
import { printInShell } from '../desktop';
import type { OfficeProfile } from './sheets';

/** The longest wait for fonts and images before printing starts regardless. */
export const READY_LIMIT_MS = 2000;

export const LETTERHEAD_MESSAGE =
  'تعذرت قراءة بيانات المكتب (الاسم والعنوان والهاتف)، فلم تُطبع الورقة حتى لا تخرج بلا ترويسة. أغلق هذه الرسالة وأعد المحاولة.';

const FONT_CHECKS: [string, string][] = [
  ['700 11pt "Cairo Variable"', 'وصل قبض'],
  ['11pt "Space Grotesk Variable"', '0123456789'],
];

// The shell's page setup carries the margins inside the program; the sheet's own
// page margins would add to them.
const SHELL_PAGE_RULE = '@page { margin: 0 } @page sheet-a4 { margin: 0 } @page sheet-80mm { margin: 0 }';

function wait(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Resolves once the sheet's fonts are loaded and its images decoded; failures count as ready.
function sheetReady(container: HTMLElement): Promise<void> {
  const fonts = (document as Document & { fonts?: { load?: (font: string, text: string) => Promise<unknown> } }).fonts;
  const waits: Promise<unknown>[] = [];
  if (typeof fonts?.load === 'function') {
    for (const [font, text] of FONT_CHECKS) waits.push(fonts.load(font, text).catch(() => undefined));
  }
  for (const image of container.querySelectorAll('img')) {
    if (image.complete && image.naturalWidth > 0) continue;
    if (typeof image.decode === 'function') waits.push(image.decode().catch(() => undefined));
  }
  return Promise.all(waits).then(() => undefined);
}

/** A print that could not go ahead: the sheet's label, the reason and "إغلاق". */
export function PrintProblem({ label, text, onClose }: { label: string; text: string; onClose: () => void }) {
  return (
    <Dialog title={label} onClose={onClose}>
      <Alert>{text}</Alert>
      <div className="form-actions">
        <Button tone="primary" data-autofocus="" onClick={onClose}>
          إغلاق
        </Button>
      </div>
    </Dialog>
  );
}

export interface PrintFrameProps {
  label: string;
  paper: PaperSize;
  /** Called once when the print is over (printed, cancelled or failed). */
  onDone: () => void;
  /** Called at most once when the paper was printed. */
  onUsed?: () => void;
  children: ReactNode;
}

export function PrintFrame({ label, paper, onDone, onUsed, children }: PrintFrameProps) {
  const [container] = useState(() => document.createElement('div'));
  const [failure, setFailure] = useState('');
  const latest = useRef({ onDone, onUsed });
  latest.current = { onDone, onUsed };

  useLayoutEffect(() => {
    container.className = `print-root paper-${paper}`;
    container.dir = 'rtl';
    container.lang = 'ar-IQ';
    container.setAttribute('aria-label', label);
    document.body.appendChild(container);
    return () => container.remove();
  }, [container, label, paper]);

  useEffect(() => {
    let live = true;
    let started = false;
    let used = false;
    let rule: HTMLStyleElement | null = null;
    const desktop = inDesktop();
    const markUsed = () => {
      if (used) return;
      used = true;
      latest.current.onUsed?.();
    };
    const onAfterPrint = () => {
      if (!live) return;
      if (started) markUsed();
      latest.current.onDone();
    };
    if (!desktop) window.addEventListener('afterprint', onAfterPrint);

    const frame = requestAnimationFrame(() => {
      void Promise.race([sheetReady(container), wait(READY_LIMIT_MS)]).then(() => {
        if (!live) return;
        let lengthMm: number | null = null;
        const rules: string[] = desktop ? [SHELL_PAGE_RULE] : [];
        if (paper === '80mm') {
          lengthMm = receiptLengthMm((container.firstElementChild ?? container).getBoundingClientRect().height);
          rules.push(`@page sheet-80mm { size: 80mm ${lengthMm}mm; }`);
        }
        if (rules.length > 0) {
          rule = document.createElement('style');
          rule.textContent = rules.join('\n');
          document.head.appendChild(rule);
        }
        started = true;
        const shellPrint = printInShell(paper, lengthMm);
        if (shellPrint) {
          shellPrint.then(
            (answer) => {
              if (!live) return;
              if (answer.printed) markUsed();
              latest.current.onDone();
            },
            (refusal) => live && setFailure(errorText(refusal)),
          );
          return;
        }
        const result = window.print() as unknown;
        if (result && typeof (result as Promise<unknown>).then === 'function') {
          (result as Promise<unknown>).then(markUsed, () => undefined);
        }
      });
    });
    return () => {
      live = false;
      cancelAnimationFrame(frame);
      window.removeEventListener('afterprint', onAfterPrint);
      rule?.remove();
    };
  }, [container, paper]);

  return (
    <>
      {createPortal(children, container)}
      {failure && <PrintProblem label={label} text={failure} onClose={() => latest.current.onDone()} />}
    </>
  );
}

export interface LetterheadPrintProps extends Omit<PrintFrameProps, 'children'> {
  /** The sheet, made from the office data read for this print. */
  sheet: (office: OfficeProfile) => ReactNode;
}

/** Reads the office data afresh, then prints the sheet made from them; when they cannot
 * be read nothing is printed and the letterhead message shows instead. */
export function LetterheadPrint({ sheet, ...frame }: LetterheadPrintProps) {
  const [office, setOffice] = useState<OfficeProfile | 'failed' | null>(null);
  useEffect(() => {
    let live = true;
    backend.office().then(
      (profile) => live && setOffice(profile as OfficeProfile),
      () => live && setOffice('failed'),
    );
    return () => {
      live = false;
    };
  }, []);
  if (office === null) return null;
  if (office === 'failed') return <PrintProblem label={frame.label} text={LETTERHEAD_MESSAGE} onClose={frame.onDone} />;
  return <PrintFrame {...frame}>{sheet(office)}</PrintFrame>;
}
