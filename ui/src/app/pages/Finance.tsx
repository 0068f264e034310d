// The Finance page module; its screen is not part of this version yet.

import { PlaceholderPage } from './Placeholder';

export default function Finance(_props: Record<string, unknown>) {
  return <PlaceholderPage title="السعي والمقبوضات" />;
}
