// Records what the page platform allows under the served policy; the window
// tests read window.probe.
import { greeting } from "./ui-fx000001.js";

const probe = {
  moduleImport: greeting.length > 0,
  staticInlineRan: window.staticInlineRan === true,
  uuid: crypto.randomUUID(),
  secureContext: window.isSecureContext,
  violations: [],
  insertedInlineRan: false,
  done: false,
};
window.probe = probe;

document.addEventListener("securitypolicyviolation", (event) => {
  probe.violations.push({ directive: event.violatedDirective, policy: event.originalPolicy });
});

const inline = document.createElement("script");
inline.textContent = "window.probe.insertedInlineRan = true;";
document.body.append(inline);

// The violation event is queued; give it a turn before calling the probe done.
setTimeout(() => {
  probe.done = true;
}, 200);
