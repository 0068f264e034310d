// The Clients page module; its screen is not part of this version yet.

import { PlaceholderPage } from './Placeholder';

export default function Clients(_props: Record<string, unknown>) {
  return <PlaceholderPage title="طلبات الزبائن" />;
}
