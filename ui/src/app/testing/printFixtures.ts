// Deals and the office profile of the print tests.
import type { PrintDeal } from '../print/receiptCopy';

export const DEAL_ID = '3fa85f64-5717-4562-b3fc-2c963f66afa6';

export function makeDeal(receipts: PrintDeal['receipts'], extra: Record<string, unknown> = {}): PrintDeal {
  return {
    id: DEAL_ID,
    type: 'sale',
    title: 'دار سكنية في الكرادة',
    buyer: 'أحمد علي',
    phone: '07701234567',
    propertyId: 'abcdef12-1111-4222-8333-000000000001',
    fee: '1000000.000',
    receipts,
    ...extra,
  } as PrintDeal;
}

export const office = { name: 'مكتب الرافدين', phone: '07800000000', address: 'بغداد\nشارع فلسطين', footer: 'نعمل من 9 إلى 5\nعدا الجمعة' };
