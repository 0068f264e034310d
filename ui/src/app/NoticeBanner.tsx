// A one-line notice with an icon, a bold title, an optional body and action, and an
// optional close button.

import type { ReactNode } from 'react';
import { X } from 'lucide-react';
import { isolateNumbersIn } from '../controls';

export interface NoticeBannerProps {
  icon: (props: { size?: number; 'aria-hidden'?: boolean }) => ReactNode;
  title: string;
  children?: ReactNode;
  action?: ReactNode;
  onDismiss?: () => void;
  dismissLabel?: string;
  className?: string;
  role?: string;
}

export function NoticeBanner({
  icon: Icon,
  title,
  children,
  action,
  onDismiss,
  dismissLabel,
  className,
  role = 'note',
}: NoticeBannerProps) {
  return (
    <div className={className ? `notice-banner ${className}` : 'notice-banner'} role={role}>
      <Icon size={18} aria-hidden />
      <div>
        <strong>{isolateNumbersIn(title)}</strong>
        {children !== undefined && <p>{isolateNumbersIn(children)}</p>}
      </div>
      {action}
      {onDismiss && (
        <button
          type="button"
          className="notice-dismiss"
          aria-label={dismissLabel ?? `إخفاء: ${title}`}
          onClick={onDismiss}
        >
          <X size={16} aria-hidden />
        </button>
      )}
    </div>
  );
}
