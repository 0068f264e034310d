"""The client requests page in the program's real window, driven over WebDriver with
data seeded by quarn-script: the first request and its form checks, match counts and
the banner, the matches dialog with its WhatsApp link (read back from the side file
that automation builds write instead of opening a browser), a landline client, the
twin question, reminders, and ending and reopening. Screenshots in both themes go to
the folder "clients" of QUARN_E2E_OUT.

With QUARN_CLIENTS_PERF=1 and QUARN_BENCH_SEED naming quarn-bench-seed of a release
build, a second test takes the clients benchmark's 10,000 requests and 10,000 houses
(seeded by quarn-bench-seed, as the benchmark seeds its office) and a few ended
requests, and prints the time from an input event to the new rows painted for the page
itself, searches, filters and paging (figures for a reviewer; nothing is asserted on
them); "clients-figures.json" beside the screenshots.
"""

import datetime
import json
import os
import statistics
import unittest
import urllib.parse

from page_case import BENCH_SEED, PageCase
from pages_journey_test import HELPERS, SCRIPT_BIN, seed
from pages_window import WindowSteps
from shell_window_test import AUTOMATION, OUT, QUARN_BIN, WEBDRIVER, Home, fresh_shots
from webdriver import Driver

SHOTS = os.path.join(OUT, "clients")
CHAT_ADDRESS = os.environ.get("QUARN_CHAT_ADDRESS", "https://wa.me/")
NOTE_MARK = "ملاحظة-داخلية-سرية"
OWNER_MARK = "مالك-سري"

# Page helpers beyond the journey's: the row of a client by name, a field of the open
# dialog by its label, and typing into it.
CLIENT_HELPERS = """
window.__clients = {
  dialog() {
    const open = [...document.querySelectorAll('dialog[open]')];
    return open[open.length - 1] || null;
  },
  row(name) {
    return [...document.querySelectorAll('.requests-table tbody tr')].find(
      (tr) => tr.querySelector('th strong')?.textContent.trim() === name) || null;
  },
  field(label) {
    const scope = this.dialog() || document;
    const found = [...scope.querySelectorAll('label')].find((l) => l.textContent.replace('*', '').trim() === label);
    return found ? document.getElementById(found.htmlFor) : null;
  },
  type(label, value) {
    const input = this.field(label);
    const proto = input instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  },
  press(text, scope) {
    const root = scope || this.dialog() || document;
    const found = [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === text || b.getAttribute('aria-label') === text);
    if (!found) return false;
    found.click();
    return true;
  },
  choose(text) {
    [...this.dialog().querySelectorAll('label')].find((l) => l.textContent.includes(text)).querySelector('input').click();
  },
  select(label, value) {
    const select = this.field(label);
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, value);
    select.dispatchEvent(new Event('change', { bubbles: true }));
  },
};
"""


def house(district, price, owner=None):
    payload = {
        "id": None,
        "input": {
            "specifications": {"propertyType": "house", "district": district, "areaSqm": "200"},
            "offer": {"transactionType": "sale", "askingPrice": price},
        },
    }
    if owner:
        payload["input"]["ownerName"] = owner
    return ("property_save", payload)


def baghdad_today():
    return (datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(hours=3)).date()


def encode_uri_component(text):
    return urllib.parse.quote(text, safe="-_.!~*'()")


class ClientsWindow(WindowSteps, unittest.TestCase):
    """A fresh user with seeded data, signed in on a page of the workspace; the shared
    start and helpers of the page tests in the real window."""

    shots_folder = SHOTS
    page = "طلبات الزبائن"

    seed_bench_rows = PageCase.seed_bench_rows

    def start(self, commands, env=None, open_page=True, bench_rows=None):
        """A fresh home seeded with a benchmark's rows (`bench_rows`: kind and count, by
        quarn-bench-seed) and then `commands`, signed in as launch does."""
        self.home = Home()
        self.addCleanup(self.home.close)
        self.links = os.path.join(self.home.root, "opened-links.txt")
        self.home.env["QUARN_OPENED_LINKS"] = self.links
        self.home.env.update(env or {})
        if bench_rows:
            self.seed_bench_rows(*bench_rows)
        # In runs of at most 1,000 commands, each signed in, so that no run meets the seeding's time limit.
        for at in range(0, len(commands), 1000):
            seed(self.home.data_folder, [("session_login", {"password": "1234"})] + commands[at : at + 1000] + [("session_lock", {})])
        self.launches = 0
        return self.launch(open_page=open_page)

    def launch(self, code="1234", open_page=True):
        """Starts the program for this user, signs in with `code`, accepts the rules when
        they are asked and opens the class's page (unless `open_page` is false)."""
        self.launches += 1
        self.driver = Driver(WEBDRIVER, self.home.env, os.path.join(OUT, f"webdriver-{self.id()}-{self.launches}.txt"))
        self.addCleanup(self.driver.stop)
        s = self.driver.session(QUARN_BIN)
        self.assertTrue(s.wait_for("return document.readyState === 'complete' && !!document.querySelector('.login-card h1')", 60))
        s.execute(HELPERS + CLIENT_HELPERS)
        s.execute(f"__journey.type('.login-card input', {json.dumps(code)}); __journey.click('.login-card button[type=submit]')")
        self.wait_js(s, "!!document.querySelector('.nav-item') || [...document.querySelectorAll('.rules-card button')].some((b) => b.textContent.includes('موافق، ابدأ'))")
        s.execute("__journey.click('.rules-card button', 'موافق، ابدأ')")
        self.wait_js(s, "!!document.querySelector('.nav-item')")
        if open_page:
            s.execute(f"__journey.click('.nav-item', {json.dumps(self.page)})")
        return s

    def quit(self, s):
        """Ends the program of session `s` and waits until its instance lock is free."""
        s.close()
        self.assertTrue(self.home.wait_until(lambda: not self.home.lock_held(), 20))
        self.driver.stop()

    def texts(self, s, selector):
        return s.execute(f"return __journey.text({json.dumps(selector)})")

    def opened_links(self):
        try:
            with open(self.links, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []


@unittest.skipUnless(AUTOMATION and WEBDRIVER and SCRIPT_BIN, "needs a build with automation, WebKitWebDriver and quarn-script")
class ClientsPage(ClientsWindow):
    def setUp(self):
        fresh_shots(SHOTS)

    def open_reminder(self, s, name):
        s.execute(f"__clients.press('ذكّرني', __clients.row({json.dumps(name)}))")
        self.wait_text(s, "dialog[open] h2", f"تذكير بطلب {name}")

    def fill_request(self, s, name, phone, maximum):
        s.execute(f"__clients.type('اسم الزبون', {json.dumps(name)}); __clients.type('رقم الهاتف', {json.dumps(phone)})")
        s.execute(f"__clients.type('الميزانية إلى (د.ع)', {json.dumps(maximum)})")

    def test_requests_matches_message_reminders_and_ending(self):
        prices = [150, 180, 200, 210, 250, 300, 350, 400]
        s = self.start([house("المنصور", f"{m * 1000000}", OWNER_MARK) for m in prices])
        self.wait_text(s, ".empty", "سجّل أول طلب زبون")
        self.wait_text(
            s, ".empty", "اكتب ما يطلبه الزبون وميزانيته مرة واحدة، ويعرض البرنامج العقارات المطابقة من معروضاتك، الآن وكلما أضفت عقاراً."
        )

        # A blank form: both fields marked, the form error, the focus on the name; nothing saved.
        s.execute("__clients.press('تسجيل طلب زبون', document.querySelector('.empty'))")
        self.wait_text(s, "dialog[open] h2", "تسجيل طلب زبون")
        s.execute("__clients.press('حفظ الطلب')")
        self.wait_text(s, "dialog[open] .field-error", "اكتب اسم الزبون.")
        self.wait_text(s, "dialog[open] .field-error", "اكتب رقم هاتف الزبون.")
        self.wait_text(s, "dialog[open] [role=alert]", "أكمل الحقول المحددة.")
        self.wait_js(s, "document.activeElement === __clients.field('اسم الزبون')")

        self.fill_request(s, "أبو علي", "0770 123 4567", "200000000")
        s.execute(f"__clients.type('ملاحظات داخلية', {json.dumps(NOTE_MARK)})")
        self.wait_text(s, "dialog[open] .budget-banner", "تظهر الأسعار حتى 200,000,000 د.ع؛ المساحة غير مقيدة.")
        s.execute("document.querySelector('dialog[open] .budget-banner').scrollIntoView({block: 'center', behavior: 'instant'})")
        self.shots(s, "request-form")
        s.execute("__clients.press('حفظ الطلب')")
        self.wait_text(s, ".toast", "تم حفظ طلب الزبون.")
        self.wait_text(s, ".requests-table .match-status", "3 عقارات مطابقة")
        self.wait_text(s, ".match-banner", "توجد عقارات مناسبة لطلب واحد مسجّل")

        # The matches dialog: three ticked, sent through the configured link.
        s.execute("__clients.press('3 عقارات مطابقة، لطلب أبو علي', document)")
        self.wait_text(s, "dialog[open] h2", "مطابقات طلب أبو علي")
        self.wait_js(s, "__clients.dialog().querySelectorAll('input[type=checkbox]:checked').length === 3")
        self.wait_text(s, "dialog[open] .match-send-note", "في الرسالة: 3 عقارات")
        self.wait_js(s, "[...__clients.dialog().querySelectorAll('button')].some((b) => b.textContent.includes('إرسال عبر واتساب') && !b.disabled)")
        numbers = s.execute(
            "return [...__clients.dialog().querySelectorAll('.match-main small')].filter((el) => el.textContent.includes('رقم العقار'))"
            ".map((el) => el.querySelectorAll('bdi')[1].textContent)"
        )
        self.shots(s, "matches-dialog")
        s.execute("__clients.press('إرسال عبر واتساب')")
        self.wait_text(s, "dialog[open] .match-send-note", "فُتح واتساب برسالة فيها 3 عقارات.")
        links = self.opened_links()
        self.assertEqual(len(links), 1, links)
        prefix = f"{CHAT_ADDRESS}9647701234567?text="
        self.assertTrue(links[0].startswith(prefix), links[0])
        encoded = links[0][len(prefix):]
        message = urllib.parse.unquote(encoded)
        self.assertEqual(encoded, encode_uri_component(message))
        self.assertTrue(message.startswith("\u200fمرحباً أبو علي،\n\u200f3 عقارات مطابقة لطلبك:"), message)
        for number, price in zip(numbers, ["150,000,000", "180,000,000", "200,000,000"]):
            self.assertIn(f"رقم العقار: {number}", message)
            self.assertIn(f"السعر المعلن: {price} د.ع", message)
        for word in (NOTE_MARK, OWNER_MARK, "210,000,000"):
            self.assertNotIn(word, message)
        s.execute("__clients.press('إغلاق النافذة')")
        self.wait_js(s, "!__clients.dialog()")

        # A landline client: the message is copied, and the footer says why.
        s.execute("__clients.press('تسجيل طلب زبون', document.querySelector('.page-title'))")
        self.wait_text(s, "dialog[open] h2", "تسجيل طلب زبون")
        self.fill_request(s, "أم حسن", "01 718 1234", "200000000")
        s.execute("__clients.press('حفظ الطلب')")
        self.wait_js(s, "!__clients.dialog() && !!__clients.row('أم حسن')")
        s.execute("__clients.press('3 عقارات مطابقة، لطلب أم حسن', document)")
        self.wait_text(s, "dialog[open] h2", "مطابقات طلب أم حسن")
        self.wait_js(s, "[...__clients.dialog().querySelectorAll('button')].some((b) => b.textContent.trim() === 'نسخ الرسالة')")
        self.wait_js(s, "__clients.dialog().querySelector('.match-send-note').textContent.endsWith(' · رقم الزبون ليس محمولاً عراقياً')")
        s.execute("__clients.press('إغلاق النافذة')")
        self.wait_js(s, "!__clients.dialog()")

        # The same phone again: asked once, asked again after a change, saved on the next press.
        warning = "يوجد طلب مفتوح برقم الهاتف نفسه باسم «أبو علي». راجعه، أو اضغط «حفظ الطلب» مرة أخرى لتسجيل طلب جديد."
        s.execute("__clients.press('تسجيل طلب زبون', document.querySelector('.page-title'))")
        self.wait_text(s, "dialog[open] h2", "تسجيل طلب زبون")
        self.fill_request(s, "علي الثاني", "0770 123 4567", "150000000")
        s.execute("__clients.press('حفظ الطلب')")
        self.wait_text(s, "dialog[open] [role=alert]", warning)
        # After a change the press asks the core again: the warning comes back as a new
        # line while the form stays open.
        s.execute("__clients.type('اسم الزبون', 'علي الثالث')")
        s.execute("window.__warning = __clients.dialog().querySelector('[role=alert]'); __clients.press('حفظ الطلب')")
        self.wait_js(
            s,
            "(() => { const a = __clients.dialog()?.querySelector('[role=alert]');"
            f" return a && a !== window.__warning && a.textContent === {json.dumps(warning)}; }})()",
        )
        s.execute("__clients.press('حفظ الطلب')")
        self.wait_js(s, "!__clients.dialog() && !!__clients.row('علي الثالث')")

        # A reminder after three days, then dates the page and the core refuse.
        self.open_reminder(s, "أبو علي")
        s.execute("__clients.choose('بعد 3 أيام')")
        self.shots(s, "reminder-dialog")
        s.execute("__clients.press('حفظ التذكير')")
        self.wait_text(s, ".toast", "سيُذكّرك البرنامج بطلب أبو علي بعد 3 أيام.")
        self.wait_js(s, "__clients.row('أبو علي')?.querySelector('.reminder-chip')?.textContent.trim() === 'تذكير بعد 3 أيام'")

        self.open_reminder(s, "أبو علي")
        s.execute("__clients.choose('تاريخ محدد')")
        self.wait_js(s, "!!__clients.field('تاريخ التذكير')")
        s.execute("__clients.type('تاريخ التذكير', '31/2/2027'); __clients.press('حفظ التذكير')")
        self.wait_text(s, "dialog[open] .field-error", "اكتب تاريخ التذكير صحيحاً بالشكل يوم/شهر/سنة.")
        far = baghdad_today() + datetime.timedelta(days=400)
        s.execute(f"__clients.type('تاريخ التذكير', '{far.day}/{far.month}/{far.year}'); __clients.press('حفظ التذكير')")
        self.wait_text(s, "dialog[open] .field-error", "اختر تاريخ تذكير خلال سنة من اليوم.")
        self.assertEqual(
            s.execute("return document.getElementById(__clients.field('تاريخ التذكير').id + '-error')?.textContent"),
            "اختر تاريخ تذكير خلال سنة من اليوم.",
        )
        s.execute("__clients.press('تراجع')")
        self.wait_js(s, "!__clients.dialog()")
        self.shots(s, "requests-table")

        # Ending with its question and undo; the ended row; reopening.
        s.execute("__clients.press('إنهاء الطلب', __clients.row('أبو علي'))")
        self.wait_text(s, "dialog[open] h2", "إنهاء طلب الزبون")
        s.execute("__clients.press('إنهاء الطلب')")
        self.wait_text(s, ".toast", "تم إنهاء الطلب.")
        self.wait_text(s, ".toast button", "تراجع")
        self.wait_js(s, "!!__clients.row('أبو علي') && !__clients.row('أبو علي').querySelector('.reminder-chip')")
        s.execute("__clients.select('حالة الطلب', 'ended')")
        self.wait_js(s, "__clients.row('أبو علي')?.textContent.includes('طلب منتهٍ') && !__clients.row('أم حسن')")
        s.execute("__journey.click('.toast button', 'تراجع')")
        self.wait_text(s, ".toast", "أُعيد فتح الطلب.")
        # The reopened request leaves the list of ended ones once it is asked again.
        self.wait_js(s, "!__clients.row('أبو علي') && !!document.querySelector('.toolbar select')")
        s.execute("__clients.select('حالة الطلب', 'all')")
        self.wait_js(s, "__clients.row('أبو علي') && !__clients.row('أبو علي').textContent.includes('طلب منتهٍ')")


# ---- the performance figures ----------------------------------------------------------

# Times one step in the page: from the input event to two animation frames after the
# table answers `ready` (a condition on the rows), no longer stale. The step and the
# condition are written into the script: the page's policy allows no eval.
def measure_script(step, ready):
    return f"""
const done = arguments[arguments.length - 1];
const t0 = performance.now();
window.__stepAt = t0;
{step};
const poll = () => {{
  const wrap = document.querySelector('.table-wrap');
  if (wrap && !wrap.hasAttribute('inert') && ({ready})) {{
    requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
  }} else requestAnimationFrame(poll);
}};
poll();
"""


# Milliseconds from the last measured step to the match cell of every row on the page
# filled, then two frames: the rows alone are not the whole page, should the counts
# ever come after them.
COUNTS_SHOWN = """
const done = arguments[arguments.length - 1];
const poll = () => {
  const rows = [...document.querySelectorAll('.requests-table tbody tr')];
  if (rows.length > 0 && rows.every((r) => r.children[3].childElementCount > 0)) {
    requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - window.__stepAt)));
  } else requestAnimationFrame(poll);
};
poll();
"""


def request_seed(i):
    districts = ["المنصور", "الكرادة", "زيونة", "اليرموك", "الجادرية"]
    return (
        "client_save",
        {
            "client": {
                "id": f"{i:08x}-0000-4000-8000-{i:012x}",
                "name": f"زبون {i}",
                "phone": f"07{(700000000 + i * 7919) % 1000000000:09d}",
                "type": "sale",
                "propertyType": "house",
                "period": "monthly",
                "min": "0.000",
                "max": f"{100 + i % 300}000000.000",
                "maxArea": "",
                "priceAllowance": "0.000",
                "areaAllowance": "0.000",
                "criteria": {"district": districts[i % 5]},
                "active": i % 4 != 0,
            }
        },
    )


@unittest.skipUnless(
    AUTOMATION and WEBDRIVER and SCRIPT_BIN and BENCH_SEED and os.environ.get("QUARN_CLIENTS_PERF") == "1",
    "figures only on request (QUARN_CLIENTS_PERF=1, QUARN_BENCH_SEED naming quarn-bench-seed)",
)
class ClientsPageFigures(ClientsWindow):
    def test_figures(self):
        # The benchmark's requests are all open: 60 more, a quarter of them ended, give
        # the state filters a first page each.
        s = self.start([request_seed(i) for i in range(60)], open_page=False, bench_rows=("clients", 10000))
        figures = {}
        # From the click on the page's menu item to its first page painted: the first time
        # after sign-in (the page's first, cold call), then after another page was shown.
        menu = "__journey.click('.nav-item', {})"
        first_page = "document.querySelectorAll('.requests-table tbody tr').length === 10"
        s.set_script_timeout(130000)
        cold = s.execute_async(measure_script(menu.format(json.dumps(self.page)), first_page))
        cold_counts = s.execute_async(COUNTS_SHOWN)
        s.set_script_timeout(30000)
        figures["menu item to the first page, first time"] = (cold, cold)
        figures["menu item to its match counts, first time"] = (cold_counts, cold_counts)
        runs = []
        counts = []
        for _ in range(20):
            s.execute(menu.format(json.dumps("دليل العقارات")))
            self.wait_js(s, "!document.querySelector('.requests-table') && !!document.querySelector('.property-card, .empty')")
            self.painted(s)
            runs.append(s.execute_async(measure_script(menu.format(json.dumps(self.page)), first_page)))
            counts.append(s.execute_async(COUNTS_SHOWN))
        figures["menu item to the first page, shown before"] = (statistics.median(runs), max(runs))
        figures["menu item to its match counts, shown before"] = (statistics.median(counts), max(counts))
        search = "document.querySelector('#main-content input[type=search]')"
        set_search = (
            "const i = " + search + "; Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, '{}');"
            " i.dispatchEvent(new Event('input', {{ bubbles: true }}));"
        )
        rows = "[...document.querySelectorAll('.requests-table tbody tr')]"
        for label, text, check in [
            ("name search", "مصطفى 77", f"{rows}.length > 0 && {rows}.every((r) => r.textContent.includes('مصطفى 77'))"),
            ("9-digit phone search", "900000123", f"{rows}.length > 0 && {rows}.every((r) => r.textContent.includes('900000123'))"),
        ]:
            runs = []
            for _ in range(20):
                s.execute(set_search.format(""))
                self.wait_js(s, f"{rows}.length === 10 && !document.querySelector('.table-wrap').hasAttribute('inert')")
                runs.append(s.execute_async(measure_script(set_search.format(text), check)))
            figures[label] = (statistics.median(runs), max(runs))
        s.execute(set_search.format(""))
        state = "__clients.select('حالة الطلب', '{}')"
        for value, check in [
            ("active", f"{rows}.length === 10 && {rows}.every((r) => !r.textContent.includes('طلب منتهٍ'))"),
            ("ended", f"{rows}.length === 10 && {rows}.every((r) => r.textContent.includes('طلب منتهٍ'))"),
            ("all", f"{rows}.length === 10 && {rows}.some((r) => !r.textContent.includes('طلب منتهٍ'))"),
        ]:
            runs = []
            for _ in range(20):
                other = "ended" if value != "ended" else "active"
                s.execute(state.format(other))
                self.wait_js(s, "!document.querySelector('.table-wrap').hasAttribute('inert')")
                self.painted(s)
                runs.append(s.execute_async(measure_script(state.format(value), check)))
            figures[f"state {value}"] = (statistics.median(runs), max(runs))
        s.execute(state.format("all"))
        pager = "document.querySelector('.pager [aria-live]').textContent"
        nxt = "document.querySelector('.pager button[aria-label=\"الصفحة التالية\"]').click()"
        runs = []
        counts = []
        for n in range(20):
            runs.append(s.execute_async(measure_script(nxt, f"{pager}.startsWith('صفحة {n + 2} ')")))
            counts.append(s.execute_async(COUNTS_SHOWN))
        figures["next page"] = (statistics.median(runs), max(runs))
        figures["next page, its match counts"] = (statistics.median(counts), max(counts))
        # The last page of a search with a few pages.
        s.execute(set_search.format("سارة 1"))
        self.wait_js(s, f"{rows}.length > 0 && {rows}.every((r) => r.textContent.includes('سارة 1'))")
        pages = int(s.execute(f"return {pager}").split(" من ")[-1])
        settled = "!document.querySelector('.table-wrap').hasAttribute('inert')"
        for page in range(2, pages):
            s.execute(nxt)
            self.wait_js(s, f"{pager}.startsWith('صفحة {page} ') && {settled}")
        runs = []
        for _ in range(20):
            runs.append(s.execute_async(measure_script(nxt, f"{pager}.startsWith('صفحة {pages} ')")))
            s.execute(nxt.replace("التالية", "السابقة"))
            self.wait_js(s, f"{pager}.startsWith('صفحة {pages - 1} ') && {settled}")
            self.painted(s)
        figures["last page"] = (statistics.median(runs), max(runs))
        # Paging while the count is recomputed after a listing changed.
        s.execute(set_search.format(""))
        self.wait_js(s, f"{rows}.length === 10")
        runs = []
        waits = []
        for n in range(20):
            s.execute_async(
                "const done = arguments[0]; window.__QUARN__.quarn_call('property_save', {id: null, input: {specifications:"
                " {propertyType: 'house', district: 'المنصور', areaSqm: '210'}, offer: {transactionType: 'sale', askingPrice:"
                " '123000000'}}}).then(done, done)"
            )
            s.execute(
                "window.__countStart = performance.now(); window.__QUARN__.quarn_call('clients_page', {query: {search: '', state:"
                " 'all', page: 1, size: 10, matches: true}}).then(() => { window.__countMs = performance.now() - window.__countStart; })"
            )
            runs.append(s.execute_async(measure_script(nxt, f"{pager}.startsWith('صفحة {n + 2} ')")))
            self.wait_js(s, "window.__countMs !== undefined")
            waits.append(s.execute("const ms = window.__countMs; window.__countMs = undefined; return ms"))
        figures["next page behind the count"] = (statistics.median(runs), max(runs))
        # What the window itself takes: two animation frames with nothing to do.
        frames = [
            s.execute_async(
                "const done = arguments[0]; const t0 = performance.now();"
                " requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)))"
            )
            for _ in range(20)
        ]
        figures["two frames alone"] = (statistics.median(frames), max(frames))
        # The core's share: the list call alone, over the bridge, for a name search and a page.
        for label, query in [("list call, name search", "{search: 'مصطفى 77', state: 'all', page: 1, size: 10, matches: false}"),
                             ("list call, page 30", "{search: '', state: 'all', page: 30, size: 10, matches: false}")]:
            calls = [
                s.execute_async(
                    "const done = arguments[0]; const t0 = performance.now();"
                    f" window.__QUARN__.quarn_call('clients_page', {{query: {query}}}).then(() => done(performance.now() - t0))"
                )
                for _ in range(20)
            ]
            figures[label] = (statistics.median(calls), max(calls))
        figures["the count call itself"] = (statistics.median(waits), max(waits))
        with open(os.path.join(OUT, "clients-figures.json"), "w", encoding="utf-8") as f:
            json.dump(figures, f, ensure_ascii=False, indent=1)
        for label, (median, worst) in figures.items():
            print(f"{label}: median {median:.1f} ms, worst {worst:.1f} ms")


if __name__ == "__main__":
    unittest.main()
