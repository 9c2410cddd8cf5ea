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

}  // namespace qm
