#pragma once

// Dialogs answered from a script, for tests: each question takes the next answer queued for
// its kind and is recorded, so a test can check what was asked and in which order. A question
// without a queued answer is answered No / cancelled.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/dialogs.h"

class TScriptedDialogs : public TDialogs {
 public:
  struct TAsked {
    std::string Kind;  // "message", "error", "confirm", "file", "folder"
    std::string Title;
    std::string Text;
    TFileDialogOptions File;
  };

  std::deque<bool> ConfirmAnswers;
  std::deque<std::string> FileAnswers;
  std::deque<std::string> FolderAnswers;
  std::vector<TAsked> Asked;
  // Called after each question is recorded (a test can close the window from here, say).
  std::function<void(const TAsked&)> OnAsked;

  void ShowMessage(const std::string& title, const std::string& text) override {
    Record({"message", title, text, {}});
  }
  void ShowError(const std::string& title, const std::string& text) override {
    Record({"error", title, text, {}});
  }
  bool Confirm(const std::string& text) override {
    Record({"confirm", "Confirm", text, {}});
    return Take(ConfirmAnswers, false);
  }
  std::string ChooseFile(const TFileDialogOptions& options) override {
    Record({"file", options.Title, options.Filter, options});
    return Take(FileAnswers, std::string());
  }
  std::string ChooseFolder(const std::string& title) override {
    Record({"folder", title, "", {}});
    return Take(FolderAnswers, std::string());
  }

  // The questions of one kind, in order.
  std::vector<TAsked> Of(const std::string& kind) const {
    std::vector<TAsked> out;
    for (const auto& a : Asked)
      if (a.Kind == kind) out.push_back(a);
    return out;
  }

 private:
  void Record(TAsked asked) {
    Asked.push_back(std::move(asked));
    if (OnAsked) OnAsked(Asked.back());
  }
  template <class T>
  static T Take(std::deque<T>& answers, T fallback) {
    if (answers.empty()) return fallback;
    T answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }
};
