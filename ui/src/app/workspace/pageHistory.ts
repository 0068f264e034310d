// The pages the user came through, so that the browser's back gesture walks back
// through them although the workspace has no addresses.

export class PageHistory<P extends string = string> {
  current: P;
  readonly stack: P[] = [];
  going: P | null = null;

  constructor(start: P) {
    this.current = start;
  }

  /** Records that `page` is shown: a back move that reached its target pops the stack,
   * any other change pushes the page left; the same page changes nothing. */
  arrived(page: P): void {
    if (page !== this.current) {
      if (page === this.going) this.stack.pop();
      else this.stack.push(this.current);
    }
    this.going = null;
    this.current = page;
  }

  /** The page before this one (the back move's target), or null when there is none. */
  back(): P | null {
    const target = this.stack.length ? this.stack[this.stack.length - 1] : null;
    this.going = target;
    return target;
  }

  /** Forgets a back move that did not happen. */
  cancel(): void {
    this.going = null;
  }

  get depth(): number {
    return this.stack.length;
  }
}
