// The one button of the pages.

import type { ButtonHTMLAttributes, MouseEvent, Ref } from 'react';
import { LoaderCircle } from 'lucide-react';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  /** A tone of the style sheet: "neutral" (the default), "primary", "ghost", "danger", "compact"… */
  tone?: string;
  /** While busy (and not disabled) the button shows a spinner and ignores clicks. */
  busy?: boolean;
  ref?: Ref<HTMLButtonElement>;
}

export function Button({ tone = 'neutral', busy = false, type = 'button', className, onClick, children, ...rest }: ButtonProps) {
  const waiting = busy && !rest.disabled;
  const classes = ['button', tone === 'neutral' ? '' : tone, className ?? ''].filter(Boolean).join(' ');
  const click = (event: MouseEvent<HTMLButtonElement>) => {
    if (waiting) {
      event.preventDefault();
      return;
    }
    onClick?.(event);
  };
  return (
    <button
      {...rest}
      type={type}
      className={classes}
      onClick={click}
      aria-disabled={waiting ? true : rest['aria-disabled']}
      aria-busy={waiting ? true : rest['aria-busy']}
    >
      {waiting && <LoaderCircle size={16} className="spin" aria-hidden="true" />}
      {children}
    </button>
  );
}
