// The host's interface, installed as window.__TOLVANE__ before the page's modules run
// (docs/shell-interface.md).

export const TV = window.__TOLVANE__;
export const invoke = (command, args = {}) => TV.core.invoke(command, args);
