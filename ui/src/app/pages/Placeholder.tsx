// What a page or dialog shows until its module is written.

import { Dialog, EmptyState, PageTitle } from '../../controls';

const NOT_YET = 'هذا القسم غير متاح في هذا الإصدار بعد.';

export function PlaceholderPage({ title }: { title: string }) {
  return (
    <>
      <PageTitle title={title} />
      <EmptyState title={title} detail={NOT_YET} />
    </>
  );
}

export function PlaceholderDialog({ title, onClose }: { title: string; onClose: () => void }) {
  return (
    <Dialog title={title} onClose={onClose}>
      <p>{NOT_YET}</p>
    </Dialog>
  );
}
