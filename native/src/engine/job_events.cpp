/*
 * Turns a job's typed events into the JSON the page receives and emits them as dl:progress,
 * dl:status and dl:done. The send functions build the payload and hand it to one helper that
 * swallows delivery errors, so a page that cannot be reached does not disturb the job. Sender is
 * the sink that does nothing beyond calling them.
 */
#include "engine/job_events.h"

namespace tolvane::engine {

namespace {

void emit_quietly(shell::App& app, std::string_view event, Json payload) {
  try {
    app.emit(event, std::move(payload));
  } catch (...) {
    // A failure to deliver an event changes nothing for the job.
  }
}

class Sender final : public JobSink {
 public:
  void progress(shell::App& app, const JobProgress& progress) override {
    send_progress(app, progress);
  }
  void phase(shell::App& app, const JobPhase& phase) override { send_phase(app, phase); }
  void end(shell::App& app, const JobEnd& end) override { send_end(app, end); }
};

}  // namespace

// The error field is read only for a failure; the other outcomes ignore whatever it holds.
std::string end_error(const JobEnd& end) {
  switch (end.outcome) {
    case JobOutcome::completed:
      return {};
    case JobOutcome::cancelled:
      return std::string(cancelled_mark);
    case JobOutcome::paused:
      return std::string(paused_mark);
    case JobOutcome::failed:
      break;
  }
  return end.error;
}

Json progress_figures(const JobProgress& progress) {
  const Progress& p = progress.figures;
  Json figures = Json::object();
  figures["percent"] = p.percent;
  figures["downloaded"] = p.downloaded;
  figures["total"] = p.total;
  figures["speed"] = p.speed;
  figures["eta"] = p.eta;
  if (progress.item) {
    figures["item"] = progress.item->item;
    figures["items"] = progress.item->count;
  }
  return figures;
}

void send_progress(shell::App& app, const JobProgress& progress) {
  Json payload = Json::object();
  payload["id"] = progress.id;
  Json figures = progress_figures(progress);
  // The figures are laid flat beside the id, so the page gets {id, percent, ...} and not a nested
  // object.
  for (auto& [key, value] : figures.items()) payload[key] = std::move(value);
  emit_quietly(app, "dl:progress", std::move(payload));
}

void send_phase(shell::App& app, const JobPhase& phase) {
  Json payload = Json::object();
  payload["id"] = phase.id;
  payload["message"] = phase_word(phase.phase);
  emit_quietly(app, "dl:status", std::move(payload));
}

void send_end(shell::App& app, const JobEnd& end) {
  Json payload = Json::object();
  payload["id"] = end.id;
  // A cancel or a pause is also sent as not successful; the mark in the error tells it from a
  // failure.
  payload["success"] = end.outcome == JobOutcome::completed;
  payload["file"] = end.file;
  if (end.outcome == JobOutcome::completed && end.size) payload["size"] = *end.size;
  payload["error"] = end_error(end);
  emit_quietly(app, "dl:done", std::move(payload));
}

std::shared_ptr<JobSink> sending_only() {
  // The sender has no state of its own, so one instance serves all jobs.
  static const auto sender = std::make_shared<Sender>();
  return sender;
}

}  // namespace tolvane::engine
