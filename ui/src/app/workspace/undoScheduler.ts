// Work that waits for its undo window to end: a permanent deletion is sent only when
// its toast goes away, and can be dropped until then.

interface Pending {
  commit: () => Promise<void> | void;
  drop?: () => void;
}

export class UndoScheduler {
  private readonly pending = new Map<string, Pending>();

  /** Makes `commit` wait under `key`; a waiting entry of the same key is dropped first. */
  schedule(key: string, commit: Pending['commit'], drop?: Pending['drop']): void {
    this.undo(key);
    this.pending.set(key, { commit, drop });
  }

  has(key: string): boolean {
    return this.pending.has(key);
  }

  get size(): number {
    return this.pending.size;
  }

  /** Drops the entry of `key` (running its drop); false when none waits. */
  undo(key: string): boolean {
    const entry = this.pending.get(key);
    if (!entry) return false;
    this.pending.delete(key);
    entry.drop?.();
    return true;
  }

  /** Runs and forgets the entry of `key`; nothing when none waits. */
  async commit(key: string): Promise<void> {
    const entry = this.pending.get(key);
    if (!entry) return;
    this.pending.delete(key);
    await entry.commit();
  }

  /** Drops every waiting entry. */
  discardAll(): void {
    const entries = [...this.pending.values()];
    this.pending.clear();
    for (const entry of entries) entry.drop?.();
  }
}
