// Money on the screen: the number in a left-to-right isolate, then the unit of the
// surrounding currency scope (dinars unless a screen says otherwise).

import { createContext, useContext, type ReactNode } from 'react';
import { currencySymbol } from '../lib/catalog';
import { commissionDisplay, type FeeRule } from '../lib/dealMath';
import { formatAmount, formatSignedAmount } from '../lib/money';

const DEFAULT_UNIT = 'د.ع';
const CurrencyUnit = createContext<string | null>(null);

/** Sets the unit of the amounts inside it: the symbol of `currency`. */
export function CurrencyScope({ currency, children }: { currency?: string | null; children: ReactNode }) {
  return <CurrencyUnit.Provider value={currencySymbol(currency)}>{children}</CurrencyUnit.Provider>;
}

/** The unit in force: the surrounding scope's, else "د.ع". */
export function useCurrencyUnit(): string {
  return useContext(CurrencyUnit) ?? DEFAULT_UNIT;
}

/** Text shown left to right inside the right-to-left page. */
export function LtrText({ children }: { children: ReactNode }) {
  return <bdi dir="ltr">{children}</bdi>;
}

/** An amount (a big integer of thousandths or an amount text) and its unit; an empty
 * unit shows none. */
export function Amount({ value, unit }: { value: bigint | string; unit?: string }) {
  const scoped = useCurrencyUnit();
  const shown = unit ?? scoped;
  return (
    <span className="amount">
      <LtrText>{typeof value === 'bigint' ? formatSignedAmount(value) : formatAmount(value)}</LtrText>
      {shown !== '' && ` ${shown}`}
    </span>
  );
}

/** A monthly commission, with "≈ " before it when the fee rule rounded it. */
export function CommissionAmount({ monthly, rule, unit }: { monthly: string; rule: FeeRule; unit?: string }) {
  const { value, about } = commissionDisplay(monthly, rule);
  return (
    <>
      {about && '≈ '}
      <Amount value={value} unit={unit} />
    </>
  );
}
