#pragma once

namespace qm {

// Injected at document start when the host traces (QM_HOST_TRACE=1): posts "first-render" to
// the "qmTrace" message handler once the page's #root first holds content, so start-up can be
// timed from outside. Benchmarks inject the same probe into their baseline window.
inline constexpr const char* kFirstRenderProbe = R"JS((() => {
  const rendered = () => {
    const root = document.getElementById('root');
    return root !== null && root.firstChild !== null;
  };
  const report = () => window.webkit.messageHandlers.qmTrace.postMessage('first-render');
  new MutationObserver((records, observer) => {
    if (!rendered()) return;
    observer.disconnect();
    report();
  }).observe(document, { childList: true, subtree: true });
})();)JS";

// Injected beside the first-render probe when the host traces: posts "{screens} at {route}" to
// the "qmScreen" message handler each time the page's screens change, where {screens} are the
// `data-screen` names from the outermost in, so a test can tell from outside which screen the
// program opened on.
inline constexpr const char* kScreenProbe = R"JS((() => {
  let last = '';
  const report = () => {
    const names = [...document.querySelectorAll('[data-screen]')]
      .map((node) => node.getAttribute('data-screen'));
    if (names.length === 0) return;
    const seen = `${names.join('>')} at ${location.hash.replace(/^#/, '') || '/'}`;
    if (seen === last) return;
    last = seen;
    window.webkit.messageHandlers.qmScreen.postMessage(seen);
  };
  new MutationObserver(report).observe(document, { childList: true, subtree: true });
  window.addEventListener('hashchange', report);
})();)JS";

}  // namespace qm
