// Late answers: a screen that reloads takes a new generation number and keeps an
// answer only while the number it started with is still the current one.

export interface Generation {
  /** Starts a new generation and answers its number. */
  next(): number;
  /** True while `n` is the latest generation started. */
  isCurrent(n: number): boolean;
}

export function createGeneration(): Generation {
  let current = 0;
  return {
    next: () => ++current,
    isCurrent: (n) => n === current,
  };
}
