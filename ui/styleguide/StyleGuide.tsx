// Every control and layout class of the main style sheet on one page, with Arabic
// sample content, so that the styles can be seen and checked before the screens exist.
// Used by the tests and the screenshot script only; it is never part of the shipped pages.
import {
  Archive,
  Bell,
  BellRing,
  Building2,
  Calculator,
  CircleCheck,
  Download,
  Eye,
  FileText,
  House,
  ImageOff,
  Info,
  KeyRound,
  LoaderCircle,
  Lock,
  LogOut,
  MapPin,
  Pencil,
  Plus,
  Printer,
  Repeat,
  RotateCcw,
  Save,
  Search,
  Settings,
  ShieldCheck,
  StickyNote,
  TriangleAlert,
  Undo2,
  Upload,
  Users,
  Wallet,
  X,
} from 'lucide-react';
import {
  autoLockChoiceLabel,
  autoLockChoices,
  countPhrase,
  dayForms,
  displayNumber,
  formatAmount,
  formatDate,
  propertyForms,
  propertyTypeLabels,
  rentPeriodAdverbs,
  specificationSections,
  transactionOfferLabels,
} from '../src/lib';

function Sidebar() {
  const nav = [
    { icon: <Building2 size={18} />, label: 'العقارات', count: 128, current: true },
    { icon: <Users size={18} />, label: 'طلبات العملاء', count: 14 },
    { icon: <Wallet size={18} />, label: 'المالية' },
    { icon: <Settings size={18} />, label: 'الإعدادات' },
  ];
  return (
    <aside className="sidebar">
      <div className="brand">
        <span className="logo-mark">
          <img src="./favicon.svg" alt="" />
        </span>
        <div>
          <div className="wordmark">QUARN</div>
          <small>إدارة العقارات</small>
        </div>
      </div>
      <div className="office-card">
        <span className="office-icon">
          <House size={18} />
        </span>
        <div>
          <strong>مكتب الرافدين للعقارات — فرع الكرادة داخل</strong>
          <small>بغداد</small>
        </div>
      </div>
      <nav aria-label="الأقسام">
        {nav.map((item) => (
          <button key={item.label} type="button" className={item.current ? 'nav-item current' : 'nav-item'}>
            {item.icon}
            <span>{item.label}</span>
            {item.count !== undefined && <small>{item.count}</small>}
          </button>
        ))}
      </nav>
      <div className="sidebar-bottom">
        <button type="button" className="button ghost">
          <Lock size={16} />
          <span>قفل البرنامج</span>
        </button>
        <div className="version">v1.0.20</div>
      </div>
    </aside>
  );
}

function Topbar() {
  return (
    <header className="topbar">
      <div>
        <span>مكتب الرافدين</span>
        <span className="topbar-divider">/</span>
        <strong>العقارات</strong>
      </div>
      <div className="topbar-tools">
        <div className="notify">
          <button type="button" className="notify-bell" aria-label="الإشعارات" aria-expanded="false">
            <Bell size={20} />
            <span className="notify-count">3</span>
          </button>
        </div>
      </div>
    </header>
  );
}

const cards = [
  {
    id: 'demo-0007',
    type: 'house' as const,
    transaction: 'sale' as const,
    district: 'الكرادة',
    location: 'شارع 62، قرب جامع براثا، خلف المستشفى الأهلي بمسافة قصيرة جداً من الشارع العام',
    area: '200',
    price: '250000000.000',
    status: 'متاح',
    available: true,
  },
  {
    id: '7c1e0f3a-2b',
    type: 'apartment' as const,
    transaction: 'rent' as const,
    district: 'المنصور',
    location: 'عمارة الزيتون، الطابق الرابع',
    area: '145.5',
    price: '750000.000',
    status: 'محجوز',
    available: false,
    period: 'monthly' as const,
  },
  {
    id: 'demo-0042',
    type: 'land' as const,
    transaction: 'swap' as const,
    district: 'حي الجامعة',
    location: 'ركن على شارعين',
    area: '600',
    price: '1500000000.000',
    status: 'مفاوضات',
    available: false,
  },
  {
    id: 'a9b8c7d6',
    type: 'shop' as const,
    transaction: 'mortgage' as const,
    district: 'الأعظمية',
    location: 'سوق رأس الحواش',
    area: '40',
    price: '60000000.000',
    status: 'متاح',
    available: true,
  },
];

function PropertyCards() {
  return (
    <div className="property-grid">
      {cards.map((c, i) => (
        <article key={c.id} className="property-card">
          <div className="card-cover">
            <div className="no-image">
              <ImageOff size={26} />
              <span>لا توجد صورة</span>
            </div>
            <span className="badge transaction">{transactionOfferLabels[c.transaction]}</span>
            <span className={c.available ? 'badge availability available' : 'badge availability'}>{c.status}</span>
          </div>
          <div className="card-body">
            <div className="card-ref">
              رقم العقار <bdi>{displayNumber(c.id)}</bdi>
            </div>
            <h3>
              {propertyTypeLabels[c.type]} في {c.district}
            </h3>
            <div className="location">
              <MapPin size={14} />
              <span>{c.location}</span>
            </div>
            <div className="measurements">
              <span>
                المساحة <bdi>{c.area} م²</bdi>
              </span>
              <span>
                الواجهة <bdi>12.5 م</bdi>
              </span>
            </div>
            {c.transaction === 'swap' && (
              <div className="swap-wanted-line">
                <Repeat size={14} />
                <span>يرغب بالبدل مع دار في زيونة أو اليرموك مع فارق سعري</span>
              </div>
            )}
            {i === 0 && (
              <div className="internal-note">
                <StickyNote size={14} />
                <p>
                  <strong>ملاحظة داخلية: </strong>
                  المالك مسافر حتى نهاية الشهر، التواصل مع أخيه.
                </p>
              </div>
            )}
            <div className="card-price">
              <strong>
                <bdi>{formatAmount(c.price)}</bdi>
              </strong>
              <small>د.ع</small>
              {'period' in c && c.period && <span>{rentPeriodAdverbs[c.period]}</span>}
            </div>
            {i === 2 && <p className="archive-reason">سبب الأرشفة: طلب المالك إيقاف العرض مؤقتاً.</p>}
          </div>
          <div className="card-actions">
            <button type="button" className="button">
              <Eye size={14} />
              معاينة
            </button>
            <button type="button" className="button">
              <Pencil size={14} />
              تعديل
            </button>
            <button type="button" className="button ghost">
              <Archive size={14} />
              أرشفة
            </button>
            <button type="button" className="button ghost">
              <Printer size={14} />
              طباعة
            </button>
            {i === 3 && (
              <button type="button" className="button danger">
                حذف نهائي
              </button>
            )}
          </div>
        </article>
      ))}
    </div>
  );
}

function ListPage() {
  return (
    <>
      <div className="page-title">
        <div>
          <h1 tabIndex={-1}>العقارات</h1>
          <p>كل العقارات المعروضة في المكتب</p>
        </div>
        <button type="button" className="button primary">
          <Plus size={16} />
          إضافة عقار
        </button>
      </div>
      <div className="toolbar">
        <div className="search">
          <Search size={18} />
          <input type="search" aria-label="بحث" placeholder="ابحث بالحي أو رقم العقار أو اسم المالك" />
          <button type="button" aria-label="مسح البحث">
            <X size={16} />
          </button>
        </div>
        <div className="field">
          <label htmlFor="sg-type">نوع العقار</label>
          <select id="sg-type" defaultValue="">
            <option value="">الكل</option>
            {Object.entries(propertyTypeLabels).map(([v, l]) => (
              <option key={v} value={v}>
                {l}
              </option>
            ))}
          </select>
        </div>
      </div>
      <div className="list-meta">
        <span>
          <span className="count">128</span> {countPhrase(128, propertyForms)}
        </span>
        <span className="active-filters">
          <button type="button" className="button compact">
            للبيع <X size={12} />
          </button>
          <button type="button" className="button compact">
            الكرادة <X size={12} />
          </button>
        </span>
      </div>
      <PropertyCards />
      <nav className="pager" aria-label="الصفحات">
        <div>
          <span>
            الصفحة <bdi>1</bdi> من <bdi>13</bdi>
          </span>
        </div>
        <div>
          <button type="button" className="button ghost">
            السابقة
          </button>
          <button type="button" className="button ghost">
            التالية
          </button>
        </div>
      </nav>
      <div className="empty">
        <Search size={30} />
        <strong className="empty-title">لا توجد نتائج</strong>
        <p>لم نجد عقاراً يطابق البحث. جرّب كلمات أقل أو أزل بعض المرشحات.</p>
      </div>
      <div className="loading">
        <LoaderCircle size={24} className="spin" />
        <p>جارٍ تحميل العقارات…</p>
      </div>
    </>
  );
}

function Fields() {
  const section = specificationSections[0];
  return (
    <section className="panel">
      <div className="panel-heading">
        <h2>{section.title}</h2>
        <p>الحقول المعلّمة بنجمة مطلوبة.</p>
      </div>
      <div className="fields-grid">
        {section.fields.slice(0, 5).map((f) => (
          <div className="field" key={f.key}>
            <label htmlFor={`sg-${f.key}`}>
              {f.label} {f.required && <span>*</span>}
            </label>
            <input id={`sg-${f.key}`} placeholder={f.hint} aria-invalid={f.key === 'areaSqm' ? 'true' : undefined} />
            {f.key === 'areaSqm' && <small className="field-error">أدخل رقماً موجباً بدقة حتى 3 منازل عشرية.</small>}
            {f.hint && <small>{f.hint}</small>}
          </div>
        ))}
        <div className="field">
          <label htmlFor="sg-price">
            السعر <span>*</span>
          </label>
          <div className="money-control">
            <input id="sg-price" inputMode="decimal" defaultValue="250,000,000" />
            <span className="amount-scale">مليون</span>
            <button type="button" aria-label="حاسبة المبلغ">
              <Calculator size={16} />
            </button>
          </div>
          <small className="amount-preview">
            <bdi>250,000,000</bdi> د.ع
          </small>
          <small className="amount-warning">هل تقصد 250,000,000 د.ع (250 مليون)؟</small>
        </div>
        <div className="field">
          <label htmlFor="sg-rent">الإيجار</label>
          <div className="money-control" data-invalid="true">
            <input id="sg-rent" inputMode="decimal" defaultValue="1,5000" aria-invalid="true" />
            <span className="amount-scale" />
            <button type="button" aria-label="حاسبة الإيجار">
              <Calculator size={16} />
            </button>
          </div>
          <small className="field-error">أدخل رقماً موجباً بدقة حتى 3 منازل عشرية.</small>
        </div>
        <div className="field">
          <label htmlFor="sg-lock">القفل التلقائي</label>
          <select id="sg-lock" defaultValue="5">
            {autoLockChoices.map((m) => (
              <option key={m} value={m}>
                {autoLockChoiceLabel(m)}
              </option>
            ))}
          </select>
        </div>
        <div className="field">
          <label htmlFor="sg-date">تاريخ التذكير</label>
          <input id="sg-date" placeholder="يوم/شهر/سنة" defaultValue={formatDate('2025-03-05')} />
          <small>{countPhrase(2, dayForms, { oblique: true })} قبل الموعد</small>
        </div>
        <div className="field">
          <label htmlFor="sg-disabled">رقم المقاطعة</label>
          <select id="sg-disabled" disabled>
            <option>غير متاح</option>
          </select>
        </div>
      </div>
      <div className="range-field">
        <label>المساحة المطلوبة (م²)</label>
        <div>
          <div className="field">
            <label htmlFor="sg-from">من</label>
            <input id="sg-from" placeholder="من" />
          </div>
          <div className="field">
            <label htmlFor="sg-to">إلى</label>
            <input id="sg-to" placeholder="إلى" />
          </div>
        </div>
      </div>
      <div className="field">
        <label htmlFor="sg-pin">رمز المكتب</label>
        <div className="secret">
          <input id="sg-pin" type="password" defaultValue="123456" />
          <button type="button" aria-label="إظهار الرمز">
            <Eye size={16} />
          </button>
        </div>
      </div>
      <div className="checks">
        {['كراج', 'صالة', 'مطبخ حار', 'سطح'].map((a, i) => (
          <label key={a}>
            <input type="checkbox" defaultChecked={i === 1} />
            {a}
          </label>
        ))}
      </div>
      <label className="check-line">
        <input type="checkbox" />
        المالك موافق على نشر الصور
      </label>
      <p className="check-error">يجب تأكيد موافقة المالك.</p>
      <div className="field limited-textarea">
        <label htmlFor="sg-notes">ملاحظات</label>
        <textarea id="sg-notes" className="resize-none" defaultValue="الدار مجددة بالكامل عام 2024." />
        <small>
          <bdi>30</bdi> / <bdi>1000</bdi>
        </small>
      </div>
      <label className="upload">
        <Upload size={22} />
        <span>اسحب الصور إلى هنا أو انقر للاختيار</span>
        <small>JPEG أو PNG أو WebP، حتى 20 ميغابايت للصورة</small>
        <input type="file" className="visually-hidden" />
      </label>
      <div className="form-actions">
        <button type="button" className="error-summary">
          3 حقول تحتاج إلى تصحيح
        </button>
        <span>آخر حفظ للمسودة قبل دقيقة</span>
        <button type="button" className="button ghost">
          إلغاء
        </button>
        <button type="button" className="button" aria-disabled="true">
          حفظ كمسودة
        </button>
        <button type="button" className="button primary" aria-busy="true" aria-disabled="true">
          <LoaderCircle size={16} className="spin" />
          جارٍ الحفظ
        </button>
      </div>
    </section>
  );
}

function Buttons() {
  return (
    <section className="panel">
      <div className="panel-heading">
        <h2>الأزرار والروابط</h2>
      </div>
      <div className="form-actions">
        <button type="button" className="button primary">
          <Save size={16} />
          حفظ العقار
        </button>
        <button type="button" className="button">
          <Download size={16} />
          نسخة احتياطية
        </button>
        <button type="button" className="button ghost">
          <X size={16} />
          إغلاق
        </button>
        <button type="button" className="button danger">
          حذف نهائي
        </button>
        <button type="button" className="button compact">
          صغير
        </button>
        <button type="button" className="button" disabled>
          معطّل
        </button>
        <button type="button" className="text-link">
          <FileText size={14} />
          عرض التفاصيل
        </button>
        <a className="support-link" href="#sg">
          <KeyRound size={14} />
          الدعم <bdi>0770 123 4567</bdi>
        </a>
      </div>
    </section>
  );
}

function Feedback() {
  return (
    <section className="panel">
      <div className="panel-heading">
        <h2>التنبيهات والملاحظات</h2>
      </div>
      <div className="alert" role="alert">
        تعذر حفظ العقار: رقم القطعة مسجل لعقار آخر في 5/3/2025.
        <button type="button" className="button compact">
          إعادة المحاولة
        </button>
      </div>
      <div className="note-banner">العقار مرتبط بصفقة مفتوحة؛ لا يمكن تغيير نوع المعاملة.</div>
      <div className="note-banner relist-owner">أُعيد عرض العقار باسم المالك السابق.</div>
      <div className="note-banner finance-todo">
        <p>صفقتان بانتظار ضبط السعي.</p>
        <button type="button" className="button compact">
          فتح المالية
        </button>
      </div>
      <div className="note-banner lease-reminder">
        <p>ينتهي عقد إيجار شقة في المنصور {`بعد 3 أيام`}.</p>
        <button type="button" className="button compact">
          عرض
        </button>
      </div>
      <div className="notice-banner in-panel">
        <Info size={18} />
        <div>
          <strong>نسخة احتياطية قديمة</strong>
          <p>آخر نسخة احتياطية قبل {countPhrase(11, dayForms)}.{'\n'}يُنصح بأخذ نسخة الآن.</p>
        </div>
        <a className="support-link" href="#sg">
          <Download size={14} />
          نسخ الآن
        </a>
        <button type="button" className="notice-dismiss" aria-label="إخفاء">
          <X size={16} />
        </button>
      </div>
      <div className="default-code-note">
        <TriangleAlert size={18} />
        <p>ما زال رمز المكتب الافتراضي مستخدماً. غيّره من الإعدادات.</p>
        <button type="button" className="button">
          تغيير الرمز
        </button>
      </div>
      <details className="completion-note" open>
        <summary>ما يمكن إكماله لاحقاً</summary>
        <p>الواجهة، النزال، عرض الشارع.</p>
        <p>الصور ومقطع الفيديو.</p>
      </details>
      <p className="muted">نص ثانوي صغير.</p>
      <p className="warning">تحذير: المبلغ أقل من المتوقع.</p>
      <div className="tags">
        <span className="tag">كراج</span>
        <span className="tag">صالة</span>
        <span className="tag positive">متاح</span>
      </div>
      <h2>
        السعر<span className="tag currency-tag">USD</span>
      </h2>
    </section>
  );
}

function Details() {
  return (
    <>
      <dl className="details-grid">
        <div>
          <dt>نوع السند</dt>
          <dd>طابو صرف</dd>
        </div>
        <div>
          <dt>تاريخ الإضافة</dt>
          <dd>
            <time>5/3/2025</time>
          </dd>
        </div>
        <div>
          <dt>المالك</dt>
          <dd>
            أبو أحمد <bdi>0770 123 4567</bdi>
          </dd>
        </div>
        <div className="wide-detail">
          <dt>الوصف</dt>
          <dd>دار سكنية بطابقين، واجهة حجر، قرب المدارس والأسواق.</dd>
        </div>
      </dl>
      <details className="more-details" open>
        <summary>
          المواصفات الكاملة <small>3 أقسام</small>
        </summary>
        <div className="panel">التفاصيل القانونية والإشغال</div>
      </details>
      <details className="more-details">
        <summary>تفاصيل مغلقة</summary>
        <div className="panel">محتوى</div>
      </details>
      <details className="finance-chart-details" open>
        <summary>مخطط الإيرادات</summary>
        <div className="panel">الأشهر الستة الأخيرة</div>
      </details>
      <details className="client-extra-criteria">
        <summary>معايير إضافية</summary>
      </details>
      <details className="deal-spec" open>
        <summary>مواصفات العقار في الصفقة</summary>
        <h3>دار سكنية في الكرادة</h3>
        <div className="tags">
          <span className="tag">كراج</span>
        </div>
        <dl className="details-grid">
          <div>
            <dt>المساحة</dt>
            <dd>
              <bdi>200 م²</bdi>
            </dd>
          </div>
        </dl>
      </details>
    </>
  );
}

function Table() {
  return (
    <div className="table-wrap">
      <table className="table">
        <thead>
          <tr>
            <th>العميل</th>
            <th>الطلب</th>
            <th>الميزانية</th>
            <th>الإجراءات</th>
          </tr>
        </thead>
        <tbody>
          <tr className="pointed">
            <th scope="row">
              <strong>أبو علي الكعبي</strong>
              <small>
                <bdi>0781 555 0101</bdi>
              </small>
            </th>
            <td>شقة للإيجار في المنصور أو اليرموك</td>
            <td className="budget">
              <bdi>{formatAmount('1000000')}</bdi> د.ع
            </td>
            <td>
              <div className="table-actions">
                <button type="button" className="button">
                  المطابقات
                </button>
                <button type="button" className="button ghost">
                  تذكير
                </button>
                <span className="table-hint muted">آخر تواصل قبل أسبوع</span>
              </div>
            </td>
          </tr>
          <tr>
            <th scope="row">
              <strong>Sarah Johnson</strong>
              <small>
                <bdi>+44 20 7946 0958</bdi>
              </small>
            </th>
            <td>أرض للبيع في حي الجامعة بمساحة لا تقل عن 400 م²</td>
            <td className="budget">
              <bdi>{formatAmount('350000000')}</bdi> د.ع
            </td>
            <td>
              <div className="table-actions">
                <button type="button" className="button">
                  المطابقات
                </button>
              </div>
            </td>
          </tr>
        </tbody>
      </table>
    </div>
  );
}

function Notifications() {
  return (
    <div className="sg-row">
      <div className="notify sg-static">
        <button type="button" className="notify-bell" aria-label="الإشعارات المفتوحة" aria-expanded="true">
          <BellRing size={20} />
          <span className="notify-count">12</span>
        </button>
        <div className="notify-panel">
          <header>
            <h2>الإشعارات</h2>
          </header>
          <div className="notify-list">
            <div className="notify-item">
              <div className="notify-body reminder">
                <span className="notify-icon">
                  <Bell size={16} />
                </span>
                <div>
                  <p>تذكير: الاتصال بأبو علي بخصوص شقة المنصور.</p>
                  <small>اليوم</small>
                  <a className="support-link" href="#sg">
                    فتح الطلب
                  </a>
                </div>
              </div>
            </div>
            <div className="notify-item">
              <div className="notify-body">
                <span className="notify-icon">
                  <Download size={16} />
                </span>
                <div className="update-confirm">
                  <p>يتوفر إصدار جديد <bdi>1.0.21</bdi>.</p>
                  <p>سيُعاد تشغيل البرنامج بعد التثبيت.</p>
                  <div className="update-actions">
                    <button type="button" className="button primary compact">
                      تثبيت
                    </button>
                    <button type="button" className="button ghost compact">
                      لاحقاً
                    </button>
                  </div>
                  <div className="update-progress">
                    <progress max={100} value={40} />
                    <small>
                      <bdi>40%</bdi>
                    </small>
                  </div>
                </div>
              </div>
            </div>
            <div className="notify-empty">لا إشعارات أخرى.</div>
          </div>
        </div>
      </div>
      <div className="notify sg-static">
        <div className="notify-popup">
          <button type="button" className="notice-dismiss" aria-label="إغلاق الإشعار">
            <X size={16} />
          </button>
          <div className="notify-body">
            <span className="notify-icon">
              <ShieldCheck size={16} />
            </span>
            <div>
              <p>أُخذت نسخة احتياطية تلقائية.</p>
              <small>قبل دقيقة</small>
            </div>
          </div>
          <footer>
            <button type="button" className="text-link">
              عرض النسخ
            </button>
          </footer>
        </div>
      </div>
    </div>
  );
}

function Dialogs() {
  return (
    <div className="sg-row">
      <dialog open className="dialog sg-static" aria-labelledby="sg-dialog-title">
        <div className="dialog-header">
          <h2 id="sg-dialog-title">حذف العقار نهائياً</h2>
          <button type="button" className="button ghost" aria-label="إغلاق">
            <X size={16} />
          </button>
        </div>
        <div className="dialog-body">
          <p className="dialog-lead">سيُحذف العقار وكل صوره ولا يمكن التراجع.</p>
          <p className="dialog-subject">
            دار سكنية في الكرادة · <bdi>0007</bdi>
          </p>
          <div className="gate-description">
            <ShieldCheck size={22} />
            <p>هذا القسم محمي برمز المكتب.</p>
          </div>
          <p>أكّد الحذف:</p>
          <form>
            <label className="check-line">
              <input type="checkbox" />
              أبلغت المالك
            </label>
            <div className="panel">
              <div className="fields-grid">
                <div className="field">
                  <label htmlFor="sg-d1">السبب</label>
                  <input id="sg-d1" />
                </div>
                <div className="field">
                  <label htmlFor="sg-d2">التاريخ</label>
                  <input id="sg-d2" placeholder="يوم/شهر/سنة" />
                </div>
                <div className="field">
                  <label htmlFor="sg-d3">المبلغ</label>
                  <input id="sg-d3" />
                </div>
              </div>
            </div>
            <label className="delete-ack">
              <input type="checkbox" />
              أفهم أن الحذف نهائي.
            </label>
            <div className="form-actions">
              <button type="button" className="button ghost">
                تراجع
              </button>
              <button type="button" className="button danger">
                حذف نهائي
              </button>
            </div>
          </form>
        </div>
      </dialog>
      <dialog open className="dialog wide sg-static" aria-label="نافذة عريضة">
        <div className="dialog-header">
          <h2>نافذة عريضة</h2>
        </div>
        <div className="dialog-body">
          <p>تتسع حتى 1020 بكسل.</p>
        </div>
      </dialog>
      <dialog open className="dialog preview-dialog sg-static" aria-label="معاينة العقار">
        <div className="dialog-header">
          <h2>معاينة العقار</h2>
        </div>
        <div className="dialog-body">
          <div className="preview-cover icon-only no-image">
            <ImageOff size={26} />
          </div>
          <div className="preview-heading">
            <h2>دار سكنية في الكرادة</h2>
            <span className="price">
              <bdi>250,000,000</bdi> د.ع
            </span>
          </div>
        </div>
      </dialog>
      <dialog className="dialog media-dialog" aria-label="الصور" />
    </div>
  );
}

function Screens() {
  return (
    <div className="sg-row">
      <div className="login sg-static">
        <div className="login-card">
          <span className="logo-mark large">
            <img src="./favicon.svg" alt="" />
          </span>
          <span className="wordmark">QUARN</span>
          <h1>تسجيل الدخول</h1>
          <p>أدخل رمز المكتب للمتابعة.</p>
          <div className="login-notice">تم تغيير رمز المكتب بنجاح.</div>
          <form>
            <div className="field">
              <label htmlFor="sg-login">رمز المكتب</label>
              <div className="secret">
                <input id="sg-login" type="password" />
                <button type="button" aria-label="إظهار">
                  <Eye size={16} />
                </button>
              </div>
            </div>
            <button type="button" className="button primary">
              دخول
              <LogOut size={16} />
            </button>
          </form>
        </div>
      </div>
      <div className="login sg-static">
        <div className="login-card welcome-card wide">
          <span className="logo-mark">
            <img src="./favicon.svg" alt="" />
          </span>
          <span className="wordmark">QUARN</span>
          <h1>مرحباً بك في البرنامج</h1>
          <p>نظّم عروض المكتب وطلبات العملاء والصفقات في مكان واحد، على هذا الحاسوب فقط.</p>
        </div>
      </div>
      <div className="fatal sg-static">
        <h1>تعذر تشغيل الصفحات</h1>
        <p>حدث خطأ غير متوقع. أعد تشغيل البرنامج.</p>
        <button type="button" className="button primary">
          <RotateCcw size={16} />
          إعادة المحاولة
        </button>
      </div>
      <div className="settings-layout">
        <section className="panel">
          <div className="panel-heading">
            <h2>بيانات المكتب</h2>
          </div>
          <div className="fields-grid">
            <div className="field">
              <label htmlFor="sg-office">اسم المكتب</label>
              <input id="sg-office" defaultValue="مكتب الرافدين" />
            </div>
            <div className="field">
              <label htmlFor="sg-phone">الهاتف</label>
              <input id="sg-phone" defaultValue="0770 123 4567" dir="ltr" />
            </div>
          </div>
          <div className="sticky-actions">
            <button type="button" className="button primary">
              حفظ
            </button>
          </div>
        </section>
      </div>
    </div>
  );
}

// The page's parts, in order; the screenshot script may show one at a time.
const PARTS = [ListPage, Buttons, Fields, Feedback, Details, Table, Notifications, Dialogs, Screens];

/** The style guide: the workspace frame around every control, or around the one part
 * numbered `part` (from 0) when given. */
export function StyleGuide({ part }: { part?: number }) {
  const parts = part === undefined ? PARTS : PARTS.slice(part, part + 1);
  return (
    <div className="app-shell">
      <a className="skip-link" href="#sg-main">
        تخطَّ إلى المحتوى
      </a>
      <Sidebar />
      <div className="workspace">
        <Topbar />
        <div className="workspace-banners">
          <div className="notice-banner">
            <CircleCheck size={18} />
            <div>
              <strong>تم الحفظ</strong>
              <p>حُفظ العقار رقم 0007.</p>
            </div>
            <button type="button" className="notice-dismiss" aria-label="إخفاء الإشعار">
              <X size={16} />
            </button>
          </div>
        </div>
        <main id="sg-main" className="content" tabIndex={-1}>
          {parts.map((Part) => (
            <Part key={Part.name} />
          ))}
        </main>
        <div className="toast shown" role="status">
          <CircleCheck size={16} />
          <span>نُقل العقار إلى الأرشيف.</span>
          <button type="button" className="button compact toast-undo">
            <Undo2 size={14} />
            تراجع
          </button>
        </div>
        <div className="toast" role="status" />
      </div>
    </div>
  );
}
