// The shared page library: one import point for the pages.
export * from './catalog';
export * from './dates';
export * from './digits';
export * from './displayNumber';
export * from './money';
export * from './phones';
export type * from './records';
