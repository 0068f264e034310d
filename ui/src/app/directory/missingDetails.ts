// The recommended details a listing still lacks, named as the card lists them.

import type { Specifications } from '../../lib';

type Details = Pick<Specifications, 'landmark' | 'frontageM' | 'depthM' | 'deedType'>;

/** The missing recommended details, in this order: a photo, the landmark, the
 * frontage, the depth and the deed type. */
export function missingDetails(spec: Details, hasPhoto: boolean): string[] {
  const missing: string[] = [];
  if (!hasPhoto) missing.push('صورة للعقار');
  if (!spec.landmark?.trim()) missing.push('النقطة الدالة');
  if (!spec.frontageM) missing.push('الواجهة');
  if (!spec.depthM) missing.push('النزال');
  if (!spec.deedType?.trim()) missing.push('نوع السند');
  return missing;
}
