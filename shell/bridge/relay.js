// Runs in the shell's isolated world of the top frame only, the one place that can reach the native handler.
// It takes the bridge's texts from DOM events on its own document and posts them with the address of the
// document they came from, so the native side can drop texts of a document that is already being replaced.
(function () {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const shell = handlers && handlers["@kMessageHandler@"];
  if (!shell) return;
  const post = shell.postMessage.bind(shell);
  document.addEventListener("@kIpcEvent@", function (event) {
    if (typeof event.detail !== "string") return;
    event.preventDefault();
    post(location.href + "\n" + event.detail);
  });
  document.dispatchEvent(new CustomEvent("@kRelayReadyEvent@"));
})();
