// The PropertyEditor page module; its screen is not part of this version yet.

import { PlaceholderPage } from './Placeholder';

export default function PropertyEditor(_props: Record<string, unknown>) {
  return <PlaceholderPage title="تعديل العقار" />;
}
