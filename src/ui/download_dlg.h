// The main window: binds its skin's controls, owns the device handle, the worker and the state it
// shares with the operations, and runs the user's commands.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/xml_config.h"
#include "device/operation.h"
#include "platform/common_utility.h"
#include "platform/radar_device.h"
#include "ui/eula_dialog.h"
#include "ui/file_dialog.h"
#include "ui/skin.h"
#include "ui/skin_window.h"

class QAbstractButton;
class QComboBox;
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
};

class CTeskDownloadDlg final : public SkinWindow, public IThreadFuncInterface {
  Q_OBJECT

 public:
  // Loads the skin and initialises the window; null, with *error naming every control the skin
  // lacks, when the skin does not fit.
  static std::unique_ptr<CTeskDownloadDlg> Create(DownloadDlgOptions options, QString* error);
  // Closes (as closeEvent) when that has not happened yet.
  ~CTeskDownloadDlg() override;

  // The worker's body: the operation of type param inside the operation frame. Returns 0.
  int ThreadFunc(std::uint64_t param) override;

  // The controls a skin must hold, with their kinds.
  static const std::vector<ControlRequirement>& RequiredControls();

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

 private:
  CTeskDownloadDlg(std::unique_ptr<QWidget> skin, DownloadDlgOptions options, QString skinFile);

  void InitWindow();
  void OnFinalMessage();
  XMLParser& Config() const;
  std::u16string ConfigPath() const;

  // The commands.
  void ListSerialPorts();
  void StartOperation(std::uint64_t type);
  void ChooseFile();
  void StartDownload();
  void SwapStopAndStart();
  void ClearLog();
  void TakeTypedPath();
  void TakePartition();

  OperationSnapshot TakeSnapshot() const;
  void ShowFilePath();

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

  DownloadDlgOptions options_;
  QString skinFile_;
  // The snapshot the next operation takes; written only while no worker runs.
  std::mutex snapshotMutex_;
  OperationSnapshot nextSnapshot_;
  std::atomic<std::uint64_t> runningType_{0};
  std::atomic<int> operationsRun_{0};
  bool closed_ = false;
};

}  // namespace vid
