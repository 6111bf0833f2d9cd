// The main window: binds its skin's controls, owns the device handle, the worker and the state it
// shares with the operations, and runs the user's commands.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/xml_config.h"
#include "device/operation.h"
#include "device/protocols.h"
#include "platform/common_utility.h"
#include "platform/radar_device.h"
#include "ui/eula_dialog.h"
#include "ui/file_dialog.h"
#include "ui/skin.h"
#include "ui/skin_window.h"
#include "ui/window_texts.h"

class QAbstractButton;
class QAction;
class QComboBox;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;

namespace vid {

class WindowEventSink;

struct DownloadDlgOptions {
  // The window variant: 1 the command-mode download with the firmware-information controls; 2 or
  // 3 a loader download without them; anything else the command-mode download without them.
  int downloadType = 1;
  QString skinRoot;      // empty: DefaultSkinRoot()
  QString languageName;  // used when useLanguageName; otherwise LanguageName()
  bool useLanguageName = false;
  XMLParser* config = nullptr;  // null: g_ConfigDocument
  std::u16string configPath;    // empty: ConfigFilePath()
  FileChooser chooseFile;       // empty: ChooseFirmwareFile
  FileChooser chooseLogFile;    // "Save log…": empty: a save-file dialog
};

// The config.xml attributes of the Download element that remember the last port and baud rate.
inline constexpr char kPortAttribute[] = "DevicePort";
inline constexpr char kBaudrateAttribute[] = "Baudrate";
// The languages the Language menu offers: the skin folders shipped.
inline constexpr const char* kMenuLanguages[] = {"ENG", "CHS", "CHT"};

class CTeskDownloadDlg final : public SkinWindow, public IThreadFuncInterface {
  Q_OBJECT

 public:
  // Loads the skin and initialises the window; null, with *error naming every control the skin
  // lacks, when the skin does not fit.
  static std::unique_ptr<CTeskDownloadDlg> Create(DownloadDlgOptions options, QString* error);
  // Closes (as closeEvent) when that has not happened yet.
  ~CTeskDownloadDlg() override;

  // The worker's body: the operation of type param, alone, inside the operation frame; after a
  // failed conversation with the device, the job's hint as the log's last line. Returns 0.
  int ThreadFunc(std::uint64_t param) override;

  // The controls a skin must hold, with their kinds.
  static const std::vector<ControlRequirement>& RequiredControls();

  // Start-up's port list, as a click on DetectDevice makes it, then the remembered port selected
  // when it is in the list.
  void ListPortsAtStart();
  // Writes the log view's text to file (UTF-8); false, with the reason logged, when it cannot.
  bool SaveLogTo(const QString& file);
  // The Language menu: writes Language to the configuration and saves it; the skin and messages
  // change at the next start.
  void ChooseLanguage(const QString& code);
  // Takes a file as a confirmed file choice (a drop, or the file dialog).
  void TakeChosenFile(const QString& file);
  QAction* TimestampsAction() const { return timestampsAction_; }

  const QString& SkinFile() const { return skinFile_; }
  OperationState& State() { return m_state; }
  WindowEventSink& Events() { return *m_pEvents; }
  bool IsOperationRunning() const { return m_WorkThread.IsRunning(); }
  // Operations the worker has run (started bodies), to check that a refused start ran none.
  int OperationsRun() const { return operationsRun_.load(); }
  bool IsClosed() const { return closed_; }
  TESK_EULA_HANDLE EulaDialog() const { return m_pEulaDlg; }

 protected:
  void Notify(const Notification& notification) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  CTeskDownloadDlg(std::unique_ptr<QWidget> skin, DownloadDlgOptions options, QString skinFile);

  void InitWindow();
  void OnFinalMessage();
  XMLParser& Config() const;
  std::u16string ConfigPath() const;

  // The commands.
  void ListSerialPorts();
  // False when refused (an operation runs).
  bool StartOperation(std::uint64_t type);
  void ChooseFile();
  void StartDownload();
  void StopDownload();
  void ClearLog();
  void TakeTypedPath();
  void TakePartition();

  OperationSnapshot TakeSnapshot() const;
  void ShowFilePath();
  void BuildMenus();
  void RestoreBaudrate();
  void RememberPortAndBaudrate();
  void SaveLogAs();
  // On the window thread once the run-th operation (of that type) has ended.
  void OperationEnded(std::uint64_t type, std::uint64_t run, OperationOutcome outcome);
  void ShowSpeed(int value);
  // Empties the speed text and keeps it empty until the next download starts.
  void StopShowingSpeed();
  // A text of the window's own in the language its skin was chosen by.
  QString Text(WindowText id) const;

  TESK_EULA_HANDLE m_pEulaDlg = nullptr;
  std::unique_ptr<SkinShadow> m_pShadow;
  QAbstractButton* m_pDetectDevice = nullptr;
  QComboBox* m_pDevicePortCombo = nullptr;
  QAbstractButton* m_pUpdateFirmwareInfoButton = nullptr;
  QLabel* m_pRunningMode = nullptr;
  QLabel* m_pDeviceId = nullptr;
  QComboBox* m_pDownLoadAppCombo = nullptr;
  QLabel* m_pDownloadingInfoLable = nullptr;
  QLabel* m_pFileSize = nullptr;
  QLabel* m_pFileVerifyNum = nullptr;
  QLabel* m_pDownloadProgressText = nullptr;
  QProgressBar* m_pDownloadProgress = nullptr;
  QAbstractButton* m_pStartDownloadButton = nullptr;
  QAbstractButton* m_pStopDownloadButton = nullptr;
  QPlainTextEdit* m_pDownloadInfoNewEdit = nullptr;
  QLineEdit* m_pDownloadFilePath = nullptr;
  // m_bBootLoader, m_nPartitionTag, m_bStopRequest and m_szFilePath, shared with the worker.
  OperationState m_state;
  TESK_DEVICE_HANDLE m_hDevice = nullptr;
  // The sink outlives the worker's body: it is destroyed after m_WorkThread has joined.
  std::unique_ptr<WindowEventSink> m_pEvents;
  CBaseThread m_WorkThread;
  int m_nDownloadType = 1;
  const ProtocolInfo& protocol_;  // the variant's: what Start runs
  const QString language_;

  DownloadDlgOptions options_;
  QString skinFile_;
  // The snapshot the next operation takes; written only while no worker runs.
  std::mutex snapshotMutex_;
  OperationSnapshot nextSnapshot_;
  std::atomic<std::uint64_t> runningType_{0};
  std::atomic<int> operationsRun_{0};
  // Operations started so far; written only while no worker runs.
  std::atomic<std::uint64_t> startedRuns_{0};
  bool closed_ = false;

  QAction* timestampsAction_ = nullptr;
  QLabel* speedText_ = nullptr;  // the skin's optional "DownloadSpeedText"
  // The running download's clock and image size, for the speed and the time left.
  QElapsedTimer transferClock_;
  qint64 imageBytes_ = 0;
  double firstBytes_ = 0;
  bool showSpeed_ = false;  // from a download's start to its stop or failure
};

}  // namespace vid
