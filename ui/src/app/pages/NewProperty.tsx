// The NewProperty page module; its screen is not part of this version yet.

import { PlaceholderPage } from './Placeholder';

export default function NewProperty(_props: Record<string, unknown>) {
  return <PlaceholderPage title="إضافة عقار" />;
}
