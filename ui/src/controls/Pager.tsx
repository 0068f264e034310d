// Paging of long lists. The page runs right to left, so "previous" points right.

import { useLayoutEffect, useRef } from 'react';
import { ChevronLeft, ChevronRight } from 'lucide-react';
import { Button } from './Button';

export interface PagerProps {
  /** The current page, from 1. */
  page: number;
  total: number;
  size: number;
  onChange: (page: number) => void;
}

/** The number of pages for `total` items of `size` per page; at least 1. */
export function pageCount(total: number, size: number): number {
  return Math.max(1, Math.ceil(total / Math.max(1, size)));
}

/** The first and last item numbers shown on `page`. */
export function pageRange(page: number, total: number, size: number): [number, number] {
  const first = Math.min(total, (page - 1) * size + 1);
  return [first, Math.min(total, page * size)];
}

export function Pager({ page, total, size, onChange }: PagerProps) {
  const previous = useRef<HTMLButtonElement>(null);
  const next = useRef<HTMLButtonElement>(null);
  const pressed = useRef<'previous' | 'next' | null>(null);
  const pages = pageCount(total, size);
  const atFirst = page <= 1;
  const atLast = page >= pages;

  // A button that became disabled hands the focus to the other one, also when the
  // focus had already fallen to the document after the press.
  useLayoutEffect(() => {
    const active = document.activeElement;
    const nowhere = active === null || active === document.body;
    if (atFirst && (active === previous.current || (nowhere && pressed.current === 'previous'))) next.current?.focus();
    else if (atLast && (active === next.current || (nowhere && pressed.current === 'next'))) previous.current?.focus();
  }, [atFirst, atLast, page]);

  if (total <= size) return null;
  const [first, last] = pageRange(page, total, size);
  return (
    <nav className="pager" aria-label="الصفحات">
      <div>
        <span>
          <bdi dir="ltr">
            {first}–{last}
          </bdi>
          {' من '}
          {total}
        </span>
      </div>
      <div>
        <Button
          ref={previous}
          tone="ghost"
          aria-label="الصفحة السابقة"
          disabled={atFirst}
          onClick={() => {
            pressed.current = 'previous';
            onChange(page - 1);
          }}
        >
          <ChevronRight size={16} aria-hidden="true" />
        </Button>
        <span aria-live="polite">
          صفحة {page} من {pages}
        </span>
        <Button
          ref={next}
          tone="ghost"
          aria-label="الصفحة التالية"
          disabled={atLast}
          onClick={() => {
            pressed.current = 'next';
            onChange(page + 1);
          }}
        >
          <ChevronLeft size={16} aria-hidden="true" />
        </Button>
      </div>
    </nav>
  );
}
