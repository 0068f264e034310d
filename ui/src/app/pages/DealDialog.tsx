// The DealDialog dialog module; its dialog is not part of this version yet.

import { PlaceholderDialog } from './Placeholder';

export default function DealDialog({ onClose }: { onClose: () => void } & Record<string, unknown>) {
  return <PlaceholderDialog title="إغلاق صفقة" onClose={onClose} />;
}
