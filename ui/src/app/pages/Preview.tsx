// The Preview dialog module; its dialog is not part of this version yet.

import { PlaceholderDialog } from './Placeholder';

export default function Preview({ onClose }: { onClose: () => void } & Record<string, unknown>) {
  return <PlaceholderDialog title="معاينة العقار" onClose={onClose} />;
}
