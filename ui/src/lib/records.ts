// The shapes of the core's records that the page library reads. Enumeration values are
// the texts of the shared record JSON.

export type PropertyType = 'house' | 'apartment' | 'land' | 'shop' | 'building';
export type TransactionType = 'sale' | 'rent' | 'swap' | 'mortgage';
export type PaymentPeriod = 'monthly' | 'quarterly' | 'half_yearly' | 'yearly';
export type MarketStatus = 'available' | 'reserved' | 'negotiating';
export type SwapPayer = 'owner' | 'counterparty';

export type SwapTerms = { mode: 'direct' } | { mode: 'difference'; difference: string; payer?: SwapPayer | null };

export interface Specifications {
  propertyType: PropertyType;
  district: string;
  areaSqm: string;
  amenities: string[];
  services: string[];
  sectionNumber: string | null;
  plotNumber: string | null;
  landmark: string | null;
  frontageM: string | null;
  depthM: string | null;
  streetWidthM: string | null;
  strategicPosition: string | null;
  constructionCondition: string | null;
  deedType: string | null;
  occupancyStatus: string | null;
  ownershipType: string | null;
  furnitureStatus: string | null;
  bedrooms: number | null;
  bathrooms: number | null;
  floors: number | null;
  paymentMethod: string | null;
  negotiability: string | null;
}

export type ListingState =
  | { kind: 'listed'; marketStatus: MarketStatus }
  | { kind: 'archived'; archiveId: string; marketStatus?: MarketStatus }
  | { kind: 'closed'; currentDealId: string; transactionType: TransactionType };

export interface Offer {
  transactionType: TransactionType;
  askingPrice: string;
  rentPaymentPeriod: PaymentPeriod | null;
  mortgageYears?: number;
  notes?: string;
  swap?: SwapTerms;
  swapWanted?: string;
}

/** The parts of a property answer that titles and status labels are made from. */
export interface PropertyLike {
  specifications: Pick<Specifications, 'propertyType' | 'district'>;
  state: ListingState;
}
