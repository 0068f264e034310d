// The workspace: sidebar with six pages, top bar, one page at a time in the main area,
// the toast and the dialogs opened from the property cards. It loads the property list
// and the office profile for the pages, guards unsaved edits when the user leaves a
// page, locks or closes the window, and traps the browser's back gesture.

import { Component, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { ComponentType, ErrorInfo, ReactNode } from 'react';
import { Archive, Building2, House, Lock, Moon, Plus, Settings, Sun, TriangleAlert, Users, Wallet } from 'lucide-react';
import { backend } from '../../lib/backend';
import { createGeneration } from '../../lib/generation';
import { Button, Dialog, Loading, errorText, focusLater } from '../../controls';
import type { Theme } from '../prefs';
import { Logo } from '../Logo';
import { RestoreRecoveryNotice } from '../RestoreRecoveryNotice';
import { inDesktop } from '../../lib';
import { closeWindow, onCloseRequested, setWindowTitle } from '../desktop';
import { PropertyDirectory } from '../directory/PropertyDirectory';
import type { DirectoryView } from '../directory/PropertyDirectory';
import { ArchiveDialog } from '../directory/ArchiveDialog';
import type { DirectoryProperty } from '../directory/directoryView';
import { PageHistory } from './pageHistory';
import { UndoScheduler } from './undoScheduler';
import { hintDone, hintOwner, markHintDone } from './hints';
import { lazyChunk, preloadInIdle } from './lazyChunk';
import { useToast } from './toast';
import type { Notify } from './toast';
import type { Office } from './office';
import { FinanceTimeoutPrompt, SectionAuthorization } from './SectionAuthorization';
import { AutoLockWatcher } from '../autolock/AutoLockWatcher';
import { NotificationCenter } from '../notifications/NotificationCenter';

export type PageId = 'directory' | 'add' | 'clients' | 'finance' | 'archive' | 'settings';

type Icon = ComponentType<{ size?: number; 'aria-hidden'?: boolean }>;

export const pages: { id: PageId; label: string; icon: Icon }[] = [
  { id: 'directory', label: 'دليل العقارات', icon: House },
  { id: 'add', label: 'إضافة عقار', icon: Plus },
  { id: 'clients', label: 'طلبات الزبائن', icon: Users },
  { id: 'finance', label: 'السعي والمقبوضات', icon: Wallet },
  { id: 'archive', label: 'الأرشيف', icon: Archive },
  { id: 'settings', label: 'الإعدادات', icon: Settings },
];

const pageLabel = (id: PageId) => pages.find((p) => p.id === id)!.label;

const VERSION = '1.0.20';

const NewProperty = lazyChunk(() => import('../pages/NewProperty'));
const PropertyEditor = lazyChunk(() => import('../pages/PropertyEditor'));
const Clients = lazyChunk(() => import('../pages/Clients'));
const Finance = lazyChunk(() => import('../pages/Finance'));
const SettingsPage = lazyChunk(() => import('../pages/Settings'));
const Preview = lazyChunk(() => import('../pages/Preview'));
const DealDialog = lazyChunk(() => import('../pages/DealDialog'));
const DeleteProperty = lazyChunk(() => import('../directory/DeleteProperty'));
const PRELOAD_ORDER = [Preview, Clients, Finance, DealDialog, NewProperty, PropertyEditor, SettingsPage, DeleteProperty];

const defaultOffice: Office = { name: 'مكتبك العقاري', phone: '', address: '', footer: '', initialized: false };

/** Catches a page that fails to render so that the rest of the workspace stays usable. */
class PageErrorBoundary extends Component<{ children: ReactNode; onDirectory: () => void }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error('[quarn] page failed to render', error, info.componentStack);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="alert" role="alert">
        تعذر عرض هذه الصفحة. بياناتك محفوظة؛ افتح صفحة أخرى أو عُد إلى دليل العقارات.
        <Button
          className="compact"
          onClick={() => {
            this.setState({ failed: false });
            this.props.onDirectory();
          }}
        >
          دليل العقارات
        </Button>
      </div>
    );
  }
}

type UnsavedMode = 'lock' | 'close';

interface ArchiveTarget {
  property: DirectoryProperty;
  reason: string;
  error: string;
  busy: boolean;
}

export interface WorkspaceProps {
  onLock: (reason?: string) => void;
  theme: Theme;
  onTheme: (theme: string) => void;
}

function scrollToTop(): void {
  window.scrollTo?.({ top: 0, behavior: 'instant' as ScrollBehavior });
}

function topmostDialog(): HTMLDialogElement | null {
  const open = document.querySelectorAll<HTMLDialogElement>('dialog[open]');
  return open.length ? open[open.length - 1] : null;
}

function isTypingTarget(target: EventTarget | null): boolean {
  return (
    target instanceof HTMLElement &&
    (target.isContentEditable || target.closest('input, textarea, select, [contenteditable="true"], [contenteditable=""]') !== null)
  );
}

export function Workspace({ onLock, theme, onTheme }: WorkspaceProps) {
  const [page, setPage] = useState<PageId>('directory');
  const [rows, setRows] = useState<DirectoryProperty[]>([]);
  const [office, setOffice] = useState<Office>(defaultOffice);
  const [loaded, setLoaded] = useState(false);
  const [firstError, setFirstError] = useState('');
  const [refreshError, setRefreshError] = useState('');
  const [editing, setEditing] = useState<DirectoryProperty | null>(null);
  const [previewing, setPreviewing] = useState<DirectoryProperty | null>(null);
  const [dealing, setDealing] = useState<DirectoryProperty | null>(null);
  const [archiving, setArchiving] = useState<ArchiveTarget | null>(null);
  const [deleting, setDeleting] = useState<DirectoryProperty | null>(null);
  const [dirty, setDirty] = useState(false);
  const [pending, setPending] = useState<PageId | null>(null);
  const [unsaved, setUnsaved] = useState<UnsavedMode | null>(null);
  const [financeGate, setFinanceGate] = useState(false);
  const [financeFocus, setFinanceFocus] = useState<string | null>(null);
  const [settingsFocus, setSettingsFocus] = useState<'backup' | 'office' | null>(null);
  const [startRequest, setStartRequest] = useState(false);
  const [clientFocus, setClientFocus] = useState<{ id: string; phone: string } | null>(null);
  const [hidden, setHidden] = useState<ReadonlySet<string>>(new Set());
  const views = useRef<Partial<Record<PageId, DirectoryView>>>({});
  const history = useRef(new PageHistory<PageId>('directory'));
  const undo = useRef(new UndoScheduler());
  const generation = useRef(createGeneration());
  const reloading = useRef(false);
  const loadedRef = useRef(false);
  const mounted = useRef(true);
  const dirtyRef = useRef(false);
  dirtyRef.current = dirty;
  const pageRef = useRef(page);
  pageRef.current = page;
  const { notify, element: toast } = useToast();

  // ---- loading ----------------------------------------------------------------------

  const reload = useCallback(async () => {
    const n = generation.current.next();
    reloading.current = true;
    try {
      const [list, profile] = await Promise.all([backend.list(), backend.office()]);
      if (!mounted.current || !generation.current.isCurrent(n)) return;
      setRows(list as unknown as DirectoryProperty[]);
      setOffice({ ...defaultOffice, ...(profile as Partial<Office>) });
      // The first load replaces the loading line: start at the top whatever took the focus meanwhile.
      if (!loadedRef.current) scrollToTop();
      loadedRef.current = true;
      setLoaded(true);
      setFirstError('');
      setRefreshError('');
    } catch (failure) {
      if (!mounted.current || !generation.current.isCurrent(n)) return;
      if (loadedRef.current) setRefreshError(errorText(failure));
      else setFirstError(errorText(failure));
    } finally {
      if (generation.current.isCurrent(n)) reloading.current = false;
    }
  }, []);

  const refreshProperty = useCallback(
    async (id: string) => {
      if (reloading.current) return reload();
      const n = generation.current.next();
      try {
        const answer = (await backend.editor(id)) as unknown as { property: DirectoryProperty };
        if (!mounted.current || !generation.current.isCurrent(n)) return;
        const fresh = answer.property;
        setRows((held) => {
          const at = held.findIndex((r) => r.id === id);
          if (at < 0) return [fresh, ...held];
          if (held[at].version > fresh.version) return held;
          return held.map((r, i) => (i === at ? fresh : r));
        });
        setRefreshError('');
      } catch {
        if (mounted.current && generation.current.isCurrent(n)) await reload();
      }
    },
    [reload],
  );

  useEffect(() => {
    mounted.current = true;
    void reload();
    const scheduler = undo.current;
    return () => {
      mounted.current = false;
      scheduler.discardAll();
    };
  }, [reload]);

  useEffect(() => {
    if (!loaded) return;
    return preloadInIdle(PRELOAD_ORDER);
  }, [loaded]);

  // ---- pages ------------------------------------------------------------------------

  const switchPage = useCallback((target: PageId) => {
    const from = pageRef.current;
    if (from === 'settings' && target !== 'settings') backend.revoke('office');
    if (target !== 'finance') setFinanceFocus(null);
    if (target !== 'settings') setSettingsFocus(null);
    if (target !== 'clients') setStartRequest(false);
    if (target === 'finance' && from !== 'finance') {
      setFinanceGate(true);
      return;
    }
    if (target === 'add') setEditing(null);
    setPage(target);
    scrollToTop();
  }, []);

  const editingRef = useRef(editing);
  editingRef.current = editing;
  const requestPage = useCallback(
    (target: PageId) => {
      const leaves = target !== pageRef.current || (target === 'add' && editingRef.current !== null);
      if (dirtyRef.current && leaves) setPending(target);
      else switchPage(target);
    },
    [switchPage],
  );

  // The page saved while a navigation waited: go there now.
  useEffect(() => {
    if (!dirty && pending) {
      setPending(null);
      switchPage(pending);
    }
  }, [dirty, pending, switchPage]);

  useEffect(() => {
    history.current.arrived(page);
  }, [page]);

  const edit = useCallback((property: DirectoryProperty) => {
    setEditing(property);
    setPage('add');
    scrollToTop();
  }, []);

  // ---- back trap, keys, window ------------------------------------------------------

  useEffect(() => {
    window.history.replaceState({ quarn: 'base' }, '');
    window.history.pushState({ quarn: true }, '');
    const onPop = () => {
      window.history.pushState({ quarn: true }, '');
      const dialog = topmostDialog();
      if (dialog) {
        // The dialog's own Escape handling closes it unless it is busy.
        dialog.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
        return;
      }
      const target = history.current.back();
      if (target) requestPage(target);
    };
    window.addEventListener('popstate', onPop);
    return () => window.removeEventListener('popstate', onPop);
  }, [requestPage]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== '/' || event.ctrlKey || event.metaKey || event.altKey) return;
      if (isTypingTarget(event.target) || topmostDialog()) return;
      const field = document.querySelector<HTMLInputElement>('#main-content input[type="search"]');
      if (!field) return;
      event.preventDefault();
      field.focus();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // A reload outside the desktop (where the reload keys still work) asks first.
  useEffect(() => {
    const onBeforeUnload = (event: BeforeUnloadEvent) => {
      if (dirtyRef.current) event.preventDefault();
    };
    window.addEventListener('beforeunload', onBeforeUnload);
    return () => window.removeEventListener('beforeunload', onBeforeUnload);
  }, []);

  // Closing the window goes through the shell's close request, never through unloading.
  useEffect(
    () =>
      onCloseRequested(() => {
        if (!dirtyRef.current) return true;
        setUnsaved('close');
        return false;
      }),
    [],
  );

  // The editor is shown only on "add" with a property chosen; `editing` outlives it.
  const editorShown = page === 'add' && editing !== null;
  const title = editorShown ? 'تعديل العقار' : (pages.find((p) => p.id === page)?.label ?? 'إدارة العقارات');
  useEffect(() => {
    document.title = `QUARN | ${title}`;
    if (inDesktop()) void setWindowTitle(document.title);
  }, [title]);

  // ---- actions of the cards ---------------------------------------------------------

  const hide = (id: string, on: boolean) =>
    setHidden((held) => {
      const next = new Set(held);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  const restore = useCallback(
    async (property: DirectoryProperty) => {
      try {
        await backend.restore(property.id);
      } catch (failure) {
        setRefreshError(errorText(failure));
        return;
      }
      await reload();
      notify('أُعيد العقار للمعروض.');
    },
    [reload, notify],
  );

  const submitArchive = async () => {
    if (!archiving || archiving.busy) return;
    const target = archiving;
    setArchiving({ ...target, busy: true, error: '' });
    try {
      await backend.archive(target.property.id, target.reason);
    } catch (failure) {
      setArchiving({ ...target, busy: false, error: errorText(failure) });
      return;
    }
    setArchiving(null);
    await reload();
    notify('تمت أرشفة العقار، ويمكن استرجاعه لاحقاً.', {
      label: 'تراجع',
      undo: true,
      run: () => void restore(target.property),
    });
  };

  const confirmDelete = (property: DirectoryProperty) => {
    const { id, version } = property;
    const scope = `delete:${id}`;
    setDeleting(null);
    hide(id, true);
    undo.current.schedule(
      id,
      async () => {
        let failure: unknown = null;
        try {
          await backend.removeArchived(id, version);
        } catch (e) {
          failure = e;
        }
        backend.revoke(scope);
        if (!mounted.current) return;
        // Reloaded before it is shown again, so a deleted card does not flash back.
        await reload();
        hide(id, false);
        if (failure !== null && mounted.current) setRefreshError(errorText(failure));
      },
      () => backend.revoke(scope),
    );
    notify('تم حذف العقار نهائياً.', {
      label: 'تراجع',
      undo: true,
      run: () => {
        if (undo.current.undo(id)) {
          hide(id, false);
          notify('أُلغي الحذف، وبقي العقار في الأرشيف.');
        }
      },
      onExpire: () => void undo.current.commit(id),
    });
  };

  // ---- what the pages get -----------------------------------------------------------

  const pageNotify: Notify = notify;
  const visibleRows = useMemo(() => rows.filter((r) => !hidden.has(r.id)), [rows, hidden]);
  const listedCount = visibleRows.filter((r) => r.state.kind === 'listed').length;
  const marked: PageId = page === 'add' && editing ? (editing.state.kind === 'archived' ? 'archive' : 'directory') : page;

  // After the form or the editor saved: back to the directory with the saved card in focus.
  const afterSave = async (saved: { id: string }, show: () => void) => {
    setDirty(false);
    dirtyRef.current = false;
    focusLater(`[data-focus-key="property-${saved.id}"]`);
    if (pageRef.current === 'add') switchPage('directory');
    await refreshProperty(saved.id);
    show();
  };
  const owner = () => hintOwner((backend.deviceInfo() as { machineId?: unknown }).machineId as string | undefined);

  const cardActions = {
    onEdit: edit,
    onPreview: setPreviewing,
    onArchive: (p: DirectoryProperty) => setArchiving({ property: p, reason: '', error: '', busy: false }),
    onDeal: setDealing,
    onRestore: (p: DirectoryProperty) => void restore(p),
    onDelete: setDeleting,
  };

  const renderPage = () => {
    const fallback = <Loading />;
    switch (page) {
      case 'directory':
      case 'archive':
        return (
          <PropertyDirectory
            rows={visibleRows}
            savedView={views.current[page]}
            onRemember={(view) => {
              views.current[page] = view;
            }}
            archived={page === 'archive'}
            onAdd={() => requestPage('add')}
            {...cardActions}
          />
        );
      case 'add':
        if (editing) {
          return (
            <PropertyEditor.Component
              key={`${editing.id}:${editing.version}`}
              fallback={fallback}
              property={editing}
              properties={visibleRows}
              onPreview={setPreviewing}
              onDirty={setDirty}
              onCancel={() => requestPage('directory')}
              onConflict={(id: string) => void refreshProperty(id)}
              onDone={(saved: { id: string }) => void afterSave(saved, () => notify('تم حفظ التعديلات.'))}
            />
          );
        }
        return (
          <NewProperty.Component
            fallback={fallback}
            properties={visibleRows}
            onPreview={setPreviewing}
            onDirty={setDirty}
            onCancel={() => requestPage('directory')}
            onDone={(saved: { id: string }) => {
              const first = rows.length === 0 && !hintDone(owner(), 'first-property-next');
              if (first) markHintDone(owner(), 'first-property-next');
              void afterSave(saved, () =>
                first
                  ? notify('تمت إضافة العقار. الخطوة التالية: سجّل طلب زبون ليعرض البرنامج العقارات المطابقة له.', {
                      label: 'تسجيل طلب زبون',
                      run: () => {
                        setStartRequest(true);
                        requestPage('clients');
                      },
                    })
                  : notify('تمت إضافة العقار.'),
              );
            }}
          />
        );
      case 'clients':
        return (
          <Clients.Component
            fallback={fallback}
            properties={visibleRows}
            onPreview={setPreviewing}
            notify={pageNotify}
            startRequest={startRequest}
            onStartHandled={() => setStartRequest(false)}
            focusRequest={clientFocus}
            onFocusHandled={() => setClientFocus(null)}
          />
        );
      case 'finance':
        return (
          <Finance.Component
            fallback={fallback}
            notify={pageNotify}
            onOpenProperties={() => requestPage('directory')}
            focusPropertyId={financeFocus}
            onPropertyChanged={(id: string) => void refreshProperty(id)}
            onEditProperty={async (id: string) => {
              try {
                const answer = (await backend.editor(id)) as unknown as { property: DirectoryProperty };
                setFinanceFocus(null);
                edit(answer.property);
                notify('أُعيد العقار للمعروض. حدّث المالك والسعر ثم احفظ.');
              } catch (failure) {
                setRefreshError(errorText(failure));
              }
            }}
          />
        );
      case 'settings':
        return (
          <SettingsPage.Component
            fallback={fallback}
            office={office}
            theme={theme}
            onTheme={onTheme}
            onSaved={(saved: Office) => setOffice(saved)}
            onDataChanged={() => void reload()}
            onDirty={setDirty}
            onLock={onLock}
            notify={pageNotify}
            focusOn={settingsFocus}
          />
        );
    }
  };

  // ---- the unsaved questions --------------------------------------------------------

  const draftForm = page === 'add' && !editing;
  const lock = () => {
    if (dirty && !draftForm) setUnsaved('lock');
    else onLock();
  };
  const stayAfterLeave = () => {
    if (pending === 'finance') setFinanceFocus(null);
    setPending(null);
    history.current.cancel();
  };

  const leaveQuestion = pending && (
    <Dialog title={draftForm ? 'العقار لم يُضف بعد' : 'تغييرات غير محفوظة'} onClose={stayAfterLeave}>
      <p>
        {draftForm
          ? 'تبقى المسودة محفوظة على هذا الجهاز، ويمكنك إكمالها لاحقاً من «إضافة عقار».'
          : 'عند المغادرة ستفقد التعديلات التي لم تحفظها بعد.'}
      </p>
      <div className="form-actions">
        <Button autoFocus data-autofocus onClick={stayAfterLeave}>
          {draftForm ? 'متابعة الإضافة' : 'متابعة التعديل'}
        </Button>
        <Button
          tone={draftForm ? 'primary' : 'danger'}
          onClick={() => {
            const target = pending;
            setPending(null);
            setDirty(false);
            dirtyRef.current = false;
            switchPage(target);
          }}
        >
          {draftForm ? 'متابعة لاحقاً' : 'مغادرة دون حفظ'}
        </Button>
      </div>
    </Dialog>
  );

  const unsavedQuestion = unsaved && (
    <Dialog
      title={unsaved === 'close' && draftForm ? 'العقار لم يُضف بعد' : 'تغييرات غير محفوظة'}
      onClose={() => setUnsaved(null)}
    >
      <p>
        {unsaved === 'lock'
          ? 'عند القفل ستفقد التعديلات التي لم تحفظها بعد.'
          : draftForm
            ? 'تبقى المسودة محفوظة على هذا الجهاز، ويمكنك إكمالها لاحقاً من «إضافة عقار».'
            : 'عند إغلاق البرنامج ستفقد التعديلات التي لم تحفظها بعد.'}
      </p>
      <div className="form-actions">
        <Button autoFocus data-autofocus onClick={() => setUnsaved(null)}>
          {unsaved === 'close' && draftForm ? 'متابعة الإضافة' : 'متابعة التعديل'}
        </Button>
        <Button
          tone={unsaved === 'close' && draftForm ? 'primary' : 'danger'}
          onClick={() => {
            const mode = unsaved;
            setUnsaved(null);
            setDirty(false);
            dirtyRef.current = false;
            if (mode === 'lock') onLock();
            else void closeWindow();
          }}
        >
          {unsaved === 'lock' ? 'قفل دون حفظ' : draftForm ? 'إغلاق البرنامج' : 'إغلاق البرنامج دون حفظ'}
        </Button>
      </div>
    </Dialog>
  );

  // ---- layout -----------------------------------------------------------------------

  const main = () => {
    if (!loaded) {
      if (firstError) {
        return (
          <div className="alert" role="alert">
            {firstError}
            <Button className="compact" onClick={() => void reload()}>
              إعادة المحاولة
            </Button>
          </div>
        );
      }
      return <Loading />;
    }
    return (
      <>
        {refreshError && (
          <div className="alert" role="alert">
            {refreshError}
            <Button className="compact" onClick={() => void reload()}>
              إعادة المحاولة
            </Button>
            <Button className="compact" tone="ghost" onClick={() => setRefreshError('')}>
              إغلاق
            </Button>
          </div>
        )}
        <PageErrorBoundary key={page} onDirectory={() => requestPage('directory')}>
          {renderPage()}
        </PageErrorBoundary>
      </>
    );
  };

  return (
    <div className="app-shell">
      <a className="skip-link" href="#main-content">
        انتقل إلى المحتوى
      </a>
      <aside className="sidebar">
        <div className="brand">
          <Logo />
          <div>
            <div className="wordmark" dir="ltr" lang="en">
              QUARN
            </div>
            <small>إدارة المكاتب العقارية</small>
          </div>
        </div>
        <div className="office-card">
          <span className="office-icon">
            <Building2 size={18} aria-hidden />
          </span>
          <div>
            <strong>{office.name}</strong>
          </div>
        </div>
        <nav aria-label="القائمة الرئيسية">
          {pages.map(({ id, label, icon: PageIcon }) => (
            <button
              key={id}
              type="button"
              className={marked === id ? 'nav-item current' : 'nav-item'}
              aria-current={marked === id ? 'page' : undefined}
              onClick={() => requestPage(id)}
            >
              <PageIcon size={18} aria-hidden />
              <span>{label}</span>
              {id === 'directory' && loaded && (
                <>
                  <small aria-hidden>{listedCount}</small>
                  <span className="visually-hidden">المعروض: {listedCount}</span>
                </>
              )}
            </button>
          ))}
        </nav>
        <div className="sidebar-bottom">
          <button type="button" className="button ghost" onClick={lock}>
            <Lock size={16} aria-hidden />
            <span>قفل البرنامج</span>
          </button>
          <div className="version" dir="ltr">
            QUARN / {VERSION}
          </div>
        </div>
      </aside>
      <div className="workspace">
        <header className="topbar">
          <div>
            {editorShown ? (
              <>
                <span>{pageLabel(marked)}</span>
                <span className="topbar-divider">/</span>
                <strong>{title}</strong>
              </>
            ) : (
              <strong>{title}</strong>
            )}
          </div>
          <div className="topbar-tools">
            <NotificationCenter
              backupData={rows.length >= 3 || rows.some((r) => r.state.kind === 'closed')}
              onOpenRequest={(reminder) => {
                setClientFocus({ id: reminder.clientId, phone: reminder.phone });
                requestPage('clients');
              }}
              onOpenBackups={() => {
                setSettingsFocus('backup');
                requestPage('settings');
              }}
            />
            <button
              type="button"
              className="button ghost"
              onClick={() => onTheme(theme === 'dark' ? 'light' : 'dark')}
              aria-label={theme === 'dark' ? 'تفعيل الوضع الفاتح' : 'تفعيل الوضع الداكن'}
            >
              {theme === 'dark' ? <Sun size={18} aria-hidden /> : <Moon size={18} aria-hidden />}
            </button>
          </div>
        </header>
        {page === 'directory' && backend.usesDefaultCode() && (
          <div className="default-code-note" role="note">
            <TriangleAlert size={18} aria-hidden />
            <p>
              رمز المكتب ما زال الرمز الافتراضي <bdi>{__QUARN_INITIAL_OFFICE_CODE__}</bdi>. غيّره لحماية بيانات المالكين
              والأسعار.
            </p>
            <Button
              onClick={() => {
                setSettingsFocus('office');
                requestPage('settings');
              }}
            >
              تغيير الرمز
            </Button>
          </div>
        )}
        <div className="workspace-banners">
          <RestoreRecoveryNotice />
        </div>
        <main id="main-content" className="content" tabIndex={-1}>
          {main()}
        </main>
        {toast}
        {previewing && <Preview.Component property={previewing} office={office} onClose={() => setPreviewing(null)} />}
        {dealing && (
          <DealDialog.Component
            property={dealing}
            onClose={() => setDealing(null)}
            onDone={(result: { pairedPropertyId?: string; endedRequest?: string }) => {
              const closed = dealing;
              setDealing(null);
              // One after the other: a refresh drops the answers of the reads before it.
              const paired = result.pairedPropertyId;
              void refreshProperty(closed.id).then(() => (paired ? refreshProperty(paired) : undefined));
              const text =
                result.endedRequest !== undefined
                  ? `أُغلقت الصفقة وانتهى طلب ${result.endedRequest}.`
                  : result.pairedPropertyId
                    ? 'أُغلق العقاران بصفقتي بدل ونُقلتا إلى السعي والمقبوضات.'
                    : 'أُغلقت الصفقة ونُقلت إلى السعي والمقبوضات.';
              notify(text, {
                label: 'ضبط السعي الآن',
                run: () => {
                  setFinanceFocus(closed.id);
                  requestPage('finance');
                },
              });
            }}
          />
        )}
        {deleting && (
          <DeleteProperty.Component
            property={deleting}
            onClose={() => setDeleting(null)}
            onConfirmed={() => confirmDelete(deleting)}
          />
        )}
        {archiving && (
          <ArchiveDialog
            reason={archiving.reason}
            error={archiving.error}
            busy={archiving.busy}
            onReason={(reason) => setArchiving({ ...archiving, reason })}
            onSubmit={() => void submitArchive()}
            onClose={() => !archiving.busy && setArchiving(null)}
          />
        )}
        <FinanceTimeoutPrompt />
        {financeGate && (
          <SectionAuthorization
            scope="finance"
            title="الدخول إلى السعي والمقبوضات"
            onSuccess={() => {
              setFinanceGate(false);
              setPage('finance');
              scrollToTop();
            }}
            onClose={() => {
              setFinanceGate(false);
              setFinanceFocus(null);
              history.current.cancel();
            }}
          />
        )}
        <AutoLockWatcher hold={dirty && !draftForm} draftKept={dirty && draftForm} onLock={(reason) => onLock(reason)} />
        {leaveQuestion}
        {unsavedQuestion}
      </div>
    </div>
  );
}
