/*
 * Turns two download counts and a language tag into a sentence, a follow-up question and two
 * button labels. close_question clamps the counts, gets one row of a constant table through
 * words_for, calls the row's function for running, waiting or both, then appends the row's
 * question for the total. The grammar sits in small functions instead of fixed text with a gap for
 * the number, since nouns, verbs and pronouns change with the count differently in each language.
 * The table is constant and no call leaves anything behind, so calls may come in any order.
 */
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
  // Called only when both counts are at least 1, so no row needs wording for zero.
  std::string (*both)(int running, int waiting);
  // The result is appended directly to the sentence, so it brings its own leading space; the
  // Japanese and Chinese rows leave it out.
  std::string (*ask)(int total);
  std::string_view quit, cancel;
  // The default lets left-to-right rows end at their cancel label; only the Arabic row sets it.
  bool right_to_left = false;
};

std::string n(int count) { return std::to_string(count); }

// Arabic counts a noun in five forms: one, two, a few (3–10), many (11–99) and the rest (100…),
// each by the last two digits; one and two carry no figure.
std::string arabic_count(int count, std::string_view one, std::string_view two,
                         std::string_view few, std::string_view many, std::string_view other) {
  const int tens = count % 100;
  // One and two are tested on the whole count, not on its last two digits: 101 and 102 fall
  // through to the last form and keep their figure.
  if (count == 1) return std::string(one);
  if (count == 2) return std::string(two);
  if (tens >= 3 && tens <= 10) return n(count) + " " + std::string(few);
  // The remainder is at most 99, so this covers 11 to 99; what is left ends in 00, 01 or 02, such
  // as 100 or 202.
  if (tens >= 11) return n(count) + " " + std::string(many);
  return n(count) + " " + std::string(other);
}

// The forms must stay in arabic_count's order: they share one type, so a swap would still compile.
std::string arabic_downloads(int count) {
  return arabic_count(count, "تنزيل واحد", "تنزيلان", "تنزيلات", "تنزيلًا", "تنزيل");
}

// Russian: the noun after 1, 21, 31…; after 2–4, 22–24…; and after the rest (5–20, 25–30…).
std::string russian_downloads(int count) {
  const int last = count % 10, tens = count % 100;
  if (last == 1 && tens != 11) return n(count) + " загрузка";
  // The teens are kept out by the last two digits: 22 takes this form, while 12 and 112 go on to
  // the last one.
  if (last >= 2 && last <= 4 && (tens < 12 || tens > 14)) return n(count) + " загрузки";
  return n(count) + " загрузок";
}

// The same test as the first case of russian_downloads, so that verb and noun agree: 21 takes the
// singular of both, 11 of neither. Change the two together.
bool russian_singular(int count) { return count % 10 == 1 && count % 100 != 11; }

// Rows are filled by position, in the order of the fields of Words. The lambdas must stay free of
// captures to convert to plain function pointers.
const Words words[] = {
    {"en",
     [](int r) { return r == 1 ? "1 download is running." : n(r) + " downloads are running."; },
     [](int w) { return w == 1 ? "1 download is waiting." : n(w) + " downloads are waiting."; },
     [](int r, int w) {
       return (r == 1 ? std::string("1 download is running") : n(r) + " downloads are running") +
              (w == 1 ? " and 1 is waiting." : " and " + n(w) + " are waiting.");
     },
     [](int total) {
       // The explicit std::string is needed: with two bare literals the lambda would return const
       // char* and no longer convert to the field's pointer type.
       return std::string(total == 1 ? " Quit and stop it?" : " Quit and stop them?");
     },
     "Quit", "Cancel"},
    {"ko", [](int r) { return "다운로드 " + n(r) + "개가 진행 중입니다."; },
     [](int w) { return "다운로드 " + n(w) + "개가 대기 중입니다."; },
     [](int r, int w) {
       // The Korean, Japanese and Chinese rows have no case for 1, as their wording is the same
       // for every count.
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
       // The pronoun takes the gender of the row's noun, feminine here, so replacing the noun
       // means checking the question too.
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
       // The no-break space keeps the question mark from wrapping alone onto the next line.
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
    {"ar", [](int r) { return arabic_downloads(r) + " قيد التشغيل."; },
     [](int w) { return arabic_downloads(w) + " في الانتظار."; },
     [](int r, int w) {
       // The noun is repeated for the waiting part because one and two are written without a
       // figure; a bare number would not fit there.
       return arabic_downloads(r) + " قيد التشغيل، و" + arabic_downloads(w) + " في الانتظار.";
     },
     [](int total) {
       return std::string(total == 1 ? " هل تريد الإنهاء وإيقافه؟" : " هل تريد الإنهاء وإيقافها؟");
     },
     "إنهاء", "إلغاء", true},
    {"ru",
     [](int r) {
       return russian_downloads(r) + (russian_singular(r) ? " выполняется." : " выполняются.");
     },
     [](int w) { return russian_downloads(w) + (russian_singular(w) ? " ожидает." : " ожидают."); },
     [](int r, int w) {
       return russian_downloads(r) + (russian_singular(r) ? " выполняется" : " выполняются") +
              " и " + n(w) + (russian_singular(w) ? " ожидает." : " ожидают.");
     },
     [](int total) {
       // This tests for exactly 1 instead of calling russian_singular: 21 downloads take a
       // singular verb but are still "them" in the question.
       return std::string(total == 1 ? " Выйти и остановить её?" : " Выйти и остановить их?");
     },
     "Выйти", "Отмена"},
    {"it",
     [](int r) { return r == 1 ? "1 download è in corso." : n(r) + " download sono in corso."; },
     [](int w) { return w == 1 ? "1 download è in attesa." : n(w) + " download sono in attesa."; },
     [](int r, int w) {
       return (r == 1 ? std::string("1 download è in corso") : n(r) + " download sono in corso") +
              (w == 1 ? " e 1 è in attesa." : " e " + n(w) + " sono in attesa.");
     },
     [](int total) {
       return std::string(total == 1 ? " Uscire e interromperlo?" : " Uscire e interromperli?");
     },
     "Esci", "Annulla"},
    {"tr", [](int r) { return n(r) + " indirme sürüyor."; },
     [](int w) { return n(w) + " indirme bekliyor."; },
     [](int r, int w) { return n(r) + " indirme sürüyor, " + n(w) + " indirme bekliyor."; },
     [](int total) {
       return std::string(total == 1 ? " Çıkılsın ve durdurulsun mu?"
                                     : " Çıkılsın ve hepsi durdurulsun mu?");
     },
     "Çık", "İptal"},
};

const Words& words_for(std::string_view language) {
  // "pt-BR" speaks as "pt"; "zh-Hant" as "zh".
  const std::string_view base = language.substr(0, language.find('-'));
  // The comparison is exact and case-sensitive, so a row's language must be the lowercase part
  // before the hyphen. A tag without a hyphen is compared whole.
  for (const Words& w : words)
    if (w.language == base) return w;
  // The fallback is whichever row stands first, so English must stay at the top of the table.
  return words[0];
}

}  // namespace

shell::CloseQuestion close_question(int running, int waiting, std::string_view language) {
  // Clamping comes before the sum: with -1 running and 1 waiting, the raw total would be 0 and the
  // waiting download would go unmentioned.
  running = running < 0 ? 0 : running;
  waiting = waiting < 0 ? 0 : waiting;
  if (running + waiting == 0) return {};
  const Words& w = words_for(language);
  // At least one count is positive here, so a zero on one side proves the other is not: 0 and 3
  // gives the waiting sentence, 2 and 1 the joined one.
  std::string text = running == 0   ? w.waiting(waiting)
                     : waiting == 0 ? w.running(running)
                                    : w.both(running, waiting);
  // The question follows the total, not either part: 1 running and 1 waiting make 2, hence "stop
  // them".
  text += w.ask(running + waiting);
  return {std::move(text), std::string(w.quit), std::string(w.cancel), w.right_to_left};
}

}  // namespace tolvane::app
