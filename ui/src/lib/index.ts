// The shared page library: one import point for the pages.
export * from './amountInWords';
export * from './backend';
export * from './catalog';
export * from './dealMath';
export * from './dates';
export * from './digits';
export * from './displayNumber';
export * from './external';
export * from './fold';
export * from './generation';
export * from './listingText';
export * from './matching';
export * from './money';
export * from './phones';
export * from './printPaper';
export * from './publicDetails';
export type * from './records';
export * from './validation';
