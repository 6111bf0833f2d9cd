// The window's own texts in three languages, and the rate and duration forms.
#include "ui/window_texts.h"

#include <algorithm>
#include <cmath>

namespace vid {
namespace {

struct Texts {
  const char* english;
  const char* simplified;
  const char* traditional;
};

Texts TextsOf(WindowText id) {
  switch (id) {
    case WindowText::kLogMenu:
      return {"&Log", "日志(&L)", "日誌(&L)"};
    case WindowText::kSaveLog:
      return {"&Save log\u2026", "保存日志(&S)\u2026", "儲存日誌(&S)\u2026"};
    case WindowText::kTimestamps:
      return {"&Timestamps", "时间戳(&T)", "時間戳記(&T)"};
    case WindowText::kLanguageMenu:
      return {"L&anguage", "语言(&A)", "語言(&A)"};
    case WindowText::kLanguageAtNextStart:
      return {"The language %1 takes effect at the next start.\r\n", "语言 %1 将在下次启动时生效。\r\n",
              "語言 %1 將在下次啟動時生效。\r\n"};
    case WindowText::kStopped:
      return {"Download stopped by the user.\r\n", "下载已被用户停止。\r\n",
              "下載已被使用者停止。\r\n"};
    case WindowText::kSpeed:
      return {"%1, %2 left", "%1，剩余 %2", "%1，剩餘 %2"};
    case WindowText::kSaveLogFailed:
      return {"Cannot save the log to %1: %2\r\n", "无法将日志保存到 %1：%2\r\n",
              "無法將日誌儲存到 %1：%2\r\n"};
    case WindowText::kLogFiles:
      return {"Log files (*.log *.txt)", "日志文件 (*.log *.txt)", "日誌檔案 (*.log *.txt)"};
    case WindowText::kHint:
      return {"Hint: %1\r\n", "提示：%1\r\n", "提示：%1\r\n"};
  }
  return {"", "", ""};
}

}  // namespace

QString WindowTextIn(const QString& language, WindowText id) {
  const Texts texts = TextsOf(id);
  if (language.compare(QLatin1String("ENG"), Qt::CaseInsensitive) == 0) {
    return QString::fromUtf8(texts.english);
  }
  if (language.compare(QLatin1String("CHT"), Qt::CaseInsensitive) == 0) {
    return QString::fromUtf8(texts.traditional);
  }
  return QString::fromUtf8(texts.simplified);
}

QString FormatRate(double bytesPerSecond) {
  if (bytesPerSecond < 1024.0) {
    return QStringLiteral("%1 B/s").arg(std::lround(std::max(0.0, bytesPerSecond)));
  }
  if (bytesPerSecond < 1024.0 * 1024.0) {
    return QStringLiteral("%1 KiB/s").arg(bytesPerSecond / 1024.0, 0, 'f', 1);
  }
  return QStringLiteral("%1 MiB/s").arg(bytesPerSecond / (1024.0 * 1024.0), 0, 'f', 2);
}

QString FormatDuration(double seconds) {
  const long total = std::lround(std::max(0.0, seconds));
  const long h = total / 3600;
  const long m = total / 60 % 60;
  const long s = total % 60;
  if (h > 0) {
    return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10,
                                                                                 QLatin1Char('0'));
  }
  return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

}  // namespace vid
