// The real-window tests' sheet page, built apart from the shipped pages: it mounts a
// receipt print the way the finance page does, one per call of
// window.__sheets.printReceipt(dealId, receiptId), and records what happened in
// window.__sheets.log ("printed", "notRecorded", "done") and each 80 mm page rule with
// the sheet's height when the rule was added.
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import '../src/styles/index.css';
import { backend } from '../src/lib';
import { ReceiptPrint } from '../src/app/print/PrintSheets';
import type { PrintDeal } from '../src/app/print/receiptCopy';

interface Job {
  n: number;
  deal: PrintDeal;
  receiptId: string;
}

const log: unknown[] = [];
const pageRules: { rule: string; sheetHeight: number }[] = [];
let start: (job: Job) => void = () => undefined;
let count = 0;

new MutationObserver((changes) => {
  for (const change of changes) {
    for (const node of change.addedNodes) {
      if (node instanceof HTMLStyleElement && node.textContent?.includes('sheet-80mm')) {
        const sheet = document.querySelector('.print-root .receipt-sheet');
        pageRules.push({ rule: node.textContent, sheetHeight: sheet?.getBoundingClientRect().height ?? -1 });
      }
    }
  }
}).observe(document.head, { childList: true });

function SheetPage() {
  const [jobs, setJobs] = useState<Job[]>([]);
  start = (job) => setJobs((held) => [...held, job]);
  const job = jobs[0];
  if (!job) return <p>صفحة الطباعة للاختبار</p>;
  return (
    <ReceiptPrint
      key={job.n}
      deal={job.deal}
      receiptId={job.receiptId}
      onPrinted={(receiptId, answer) => log.push({ n: job.n, event: 'printed', receiptId, answer })}
      onNotRecorded={(message) => log.push({ n: job.n, event: 'notRecorded', message })}
      onDone={() => {
        log.push({ n: job.n, event: 'done' });
        setJobs((held) => held.slice(1));
      }}
    />
  );
}

(window as unknown as { __sheets: unknown }).__sheets = {
  log,
  pageRules,
  /** Reads the deal and queues one print of its receipt; answers the print's number. */
  async printReceipt(dealId: string, receiptId: string): Promise<number> {
    const deal = (await backend.deal(dealId)) as unknown as PrintDeal;
    const n = ++count;
    start({ n, deal, receiptId });
    return n;
  },
};

createRoot(document.getElementById('root')!).render(<SheetPage />);
