#include "app/close_question.h"

#include <string>

namespace tolvane::app {

namespace {

// One language's sentence, built from the two counts: `one` and `many` take the count first, and
// `both` joins a running part and a waiting part (each already with its count).
struct Words {
  std::string_view language;
  std::string (*running)(int);
  std::string (*waiting)(int);
  std::string (*both)(int running, int waiting);
  std::string (*ask)(int total);
  std::string_view quit, cancel;
};

std::string n(int count) { return std::to_string(count); }

const Words words[] = {
    {"en",
     [](int r) { return r == 1 ? "1 download is running." : n(r) + " downloads are running."; },
     [](int w) { return w == 1 ? "1 download is waiting." : n(w) + " downloads are waiting."; },
     [](int r, int w) {
       return (r == 1 ? std::string("1 download is running") : n(r) + " downloads are running") +
              (w == 1 ? " and 1 is waiting." : " and " + n(w) + " are waiting.");
     },
     [](int total) {
       return std::string(total == 1 ? " Quit and stop it?" : " Quit and stop them?");
     },
     "Quit", "Cancel"},
    {"ko", [](int r) { return "다운로드 " + n(r) + "개가 진행 중입니다."; },
     [](int w) { return "다운로드 " + n(w) + "개가 대기 중입니다."; },
     [](int r, int w) {
       return "다운로드 " + n(r) + "개가 진행 중이고 " + n(w) + "개가 대기 중입니다.";
     },
     [](int) { return std::string(" 종료하고 모두 중지할까요?"); }, "종료", "취소"},
    {"ja", [](int r) { return n(r) + " 件のダウンロードが実行中です。"; },
     [](int w) { return n(w) + " 件のダウンロードが待機中です。"; },
     [](int r, int w) { return n(r) + " 件のダウンロードが実行中、" + n(w) + " 件が待機中です。"; },
     [](int) { return std::string("終了してすべて停止しますか？"); }, "終了", "キャンセル"},
    {"zh", [](int r) { return "有 " + n(r) + " 个下载正在进行。"; },
     [](int w) { return "有 " + n(w) + " 个下载正在排队。"; },
     [](int r, int w) { return "有 " + n(r) + " 个下载正在进行，" + n(w) + " 个正在排队。"; },
     [](int) { return std::string("要退出并全部停止吗？"); }, "退出", "取消"},
    {"es",
     [](int r) {
       return r == 1 ? "1 descarga está en curso." : n(r) + " descargas están en curso.";
     },
     [](int w) {
       return w == 1 ? "1 descarga está en espera." : n(w) + " descargas están en espera.";
     },
     [](int r, int w) {
       return (r == 1 ? std::string("1 descarga está en curso")
                      : n(r) + " descargas están en curso") +
              (w == 1 ? " y 1 está en espera." : " y " + n(w) + " están en espera.");
     },
     [](int total) {
       return std::string(total == 1 ? " ¿Salir y detenerla?" : " ¿Salir y detenerlas?");
     },
     "Salir", "Cancelar"},
    {"fr",
     [](int r) {
       return r == 1 ? "1 téléchargement est en cours." : n(r) + " téléchargements sont en cours.";
     },
     [](int w) {
       return w == 1 ? "1 téléchargement est en attente."
                     : n(w) + " téléchargements sont en attente.";
     },
     [](int r, int w) {
       return (r == 1 ? std::string("1 téléchargement est en cours")
                      : n(r) + " téléchargements sont en cours") +
              (w == 1 ? " et 1 est en attente." : " et " + n(w) + " sont en attente.");
     },
     [](int total) {
       return std::string(total == 1 ? " Quitter et l’arrêter\u00a0?"
                                     : " Quitter et les arrêter\u00a0?");
     },
     "Quitter", "Annuler"},
    {"de", [](int r) { return r == 1 ? "1 Download läuft." : n(r) + " Downloads laufen."; },
     [](int w) { return w == 1 ? "1 Download wartet." : n(w) + " Downloads warten."; },
     [](int r, int w) {
       return (r == 1 ? std::string("1 Download läuft") : n(r) + " Downloads laufen") +
              (w == 1 ? " und 1 wartet." : " und " + n(w) + " warten.");
     },
     [](int total) {
       return std::string(total == 1 ? " Beenden und den Download anhalten?"
                                     : " Beenden und die Downloads anhalten?");
     },
     "Beenden", "Abbrechen"},
    {"pt",
     [](int r) {
       return r == 1 ? "1 download está em andamento." : n(r) + " downloads estão em andamento.";
     },
     [](int w) { return w == 1 ? "1 download está na fila." : n(w) + " downloads estão na fila."; },
     [](int r, int w) {
       return (r == 1 ? std::string("1 download está em andamento")
                      : n(r) + " downloads estão em andamento") +
              (w == 1 ? " e 1 está na fila." : " e " + n(w) + " estão na fila.");
     },
     [](int total) {
       return std::string(total == 1 ? " Sair e interrompê-lo?" : " Sair e interrompê-los?");
     },
     "Sair", "Cancelar"},
};

const Words& words_for(std::string_view language) {
  // "pt-BR" speaks as "pt"; "zh-Hant" as "zh".
  const std::string_view base = language.substr(0, language.find('-'));
  for (const Words& w : words)
    if (w.language == base) return w;
  return words[0];
}

}  // namespace

shell::CloseQuestion close_question(int running, int waiting, std::string_view language) {
  running = running < 0 ? 0 : running;
  waiting = waiting < 0 ? 0 : waiting;
  if (running + waiting == 0) return {};
  const Words& w = words_for(language);
  std::string text = running == 0   ? w.waiting(waiting)
                     : waiting == 0 ? w.running(running)
                                    : w.both(running, waiting);
  text += w.ask(running + waiting);
  return {std::move(text), std::string(w.quit), std::string(w.cancel)};
}

}  // namespace tolvane::app
