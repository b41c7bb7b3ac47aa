/*
 * Chooses the wording of the question about an unresponsive page from a table built into the
 * program, so it needs neither the page nor a file. The tag is cut down to its primary language,
 * the rows are compared with it, and the texts of the row found are copied into the answer.
 * English stands in when no row matches.
 */
#include "app/hang_question.h"

namespace tolvane::app {

namespace {

// Views of string literals, which live as long as the program. The language is a bare primary tag,
// without script or region.
struct Words {
  std::string_view language, text, wait, reload;
};

// Downloads run in the host, not in the page: reloading loses none of them, and the text says so
// because that is what a user fears before pressing Reload.
constexpr Words words[] = {
    {"en",
     "The page of Tolvane is not responding. You can wait for it or reload it; downloads go on "
     "either way.",
     "Wait", "Reload"},
    {"ko",
     "Tolvane 화면이 응답하지 않습니다. 기다리거나 다시 불러올 수 있으며, 다운로드는 어느 "
     "쪽이든 계속됩니다.",
     "기다리기", "다시 불러오기"},
    {"ja",
     "Tolvane "
     "の画面が応答していません。待つか再読み込みできます。どちらでもダウンロードは続きます。",
     "待つ", "再読み込み"},
    {"zh", "Tolvane 的页面没有响应。可以等待或重新加载；两种情况下下载都会继续。", "等待",
     "重新加载"},
    {"es",
     "La página de Tolvane no responde. Puede esperar o recargarla; las descargas continúan en "
     "ambos casos.",
     "Esperar", "Recargar"},
    {"fr",
     "La page de Tolvane ne répond pas. Vous pouvez attendre ou la recharger\u00a0; les "
     "téléchargements continuent dans les deux cas.",
     "Attendre", "Recharger"},
    {"de",
     "Die Seite von Tolvane reagiert nicht. Sie können warten oder sie neu laden; die Downloads "
     "laufen in beiden Fällen weiter.",
     "Warten", "Neu laden"},
    {"pt",
     "A página do Tolvane não está respondendo. Você pode esperar ou recarregá-la; os downloads "
     "continuam em ambos os casos.",
     "Esperar", "Recarregar"},
    {"ar", "صفحة Tolvane لا تستجيب. يمكنك الانتظار أو إعادة تحميلها؛ تستمر التنزيلات في الحالتين.",
     "انتظار", "إعادة التحميل"},
    {"ru",
     "Страница Tolvane не отвечает. Можно подождать или перезагрузить её; загрузки продолжатся в "
     "любом случае.",
     "Подождать", "Перезагрузить"},
    {"it",
     "La pagina di Tolvane non risponde. Puoi attendere o ricaricarla; i download continuano in "
     "ogni caso.",
     "Attendi", "Ricarica"},
    {"tr",
     "Tolvane sayfası yanıt vermiyor. Bekleyebilir ya da yeniden yükleyebilirsiniz; indirmeler "
     "her iki durumda da sürer.",
     "Bekle", "Yeniden yükle"},
};

}  // namespace

shell::HangQuestion hang_question(std::string_view language) {
  // With no dash, find gives npos and substr keeps the whole tag: "ko" stays "ko", while "zh-Hant"
  // becomes "zh". An empty tag matches no row.
  const std::string_view base = language.substr(0, language.find('-'));
  // English must stay the first row, since that row is the fallback.
  const Words* chosen = &words[0];
  for (const Words& w : words)
    if (w.language == base) chosen = &w;
  // Filled by position: the question, the label for waiting, the label for reloading.
  return {std::string(chosen->text), std::string(chosen->wait), std::string(chosen->reload)};
}

}  // namespace tolvane::app
