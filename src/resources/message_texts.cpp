// The message table's texts. English texts that hold a look-alike of an ASCII character (the
// ellipsis of 10415, the full-width comma of 10425) spell it as an escape so that it survives
// edits.
#include "resources/message_texts.h"

#include <cstddef>
#include <iterator>

namespace vid::detail {
namespace {

// Each row holds the id, the English text and the Chinese text. Both texts of a row need the same
// placeholders in the same order, because the caller passes one argument list without knowing the
// language: 10414 takes the serial number first and the error code second in both. Line ends are
// part of the texts, since formatting adds none; 10422, for one, has none. A literal percent sign
// must be doubled, as in 10419. New rows go in by id, and gaps such as 10001 to 10400 are fine.
constexpr MessageEntry kEntries[] = {
    {10000, u"Error", u"错误"},
    {10001, u"Note", u"提示"},
    {10400, u"Obtaining, please do not repeat!", u"获取中，请勿重复操作！"},
    {10401, u"Downloading, please wait till it finishes!", u"下载中，请停止后再操作！"},
    {10402, u"Failed to open the bin file, please check the directory!",
     u"打开bin文件失败，请检查路径！"},
    {10403, u"Port No. cannot be NULL!", u"端口号不能为空！"},
    {10404, u"Failed to open the port device!", u"打开当前端口设备失败！"},
    {10405, u"Obtaining firmware information\r\n", u"开始获取固件信息\r\n"},
    {10406, u"Failed to enable program!\r\n", u"使能编程指令失败！\r\n"},
    {10407, u"Failed to obtain operation mode!\r\n", u"获取运行模式失败\r\n"},
    {10408, u"Failed to obtain device ID\r\n", u"获取设备ID失败\r\n"},
    {10409, u"Failed to obtain program partition information\r\n", u"获取编程分区信息失败\r\n"},
    {10410, u"Bin file error!", u"bin文件错误！"},
    {10411, u"Please choose the download partition!", u"未选择下载分区！"},
    {10412, u"Software-Reset Failed!\r\n", u"软件复位指令失败！\r\n"},
    {10413, u"Failed to send bin file information, error code: %d\r\n",
     u"发送bin文件信息失败，错误代码：%d\r\n"},
    {10414, u"Failed to download, serial no.: %d, error code: %d\r\n",
     u"下载失败, 包序号：%d，错误代码：%d\r\n"},
    {10415, u"Downloading\u2026 \r\n", u"下载中。。。。\r\n"},
    {10416, u"Download successful! \r\n", u"下载成功！\r\n"},
    {10417, u"Size of bin file: %d byte\r\n", u"bin文件大小：%d byte\r\n"},
    {10418, u"Checksum: 0x%08x\r\n", u"校验和：0x%08x\r\n"},
    {10419, u"Download Progress: %.2f%%\r\n", u"下载进度：%.2f%%\r\n"},
    {10420, u"Each pack must be more than 20 byte\r\n", u"每个包大小必须大于 20 byte\r\n"},
    {10421, u"Device ID: 0x%x\r\n", u"设备ID：0x%x\r\n"},
    {10422, u"Current Firmware: %s", u"当前运行固件: %s"},
    {10423, u"Device ID: Unknown", u"设备ID: Unknown"},
    {10424, u"Download Time Out\r\n", u"下载超时\r\n"},
    {10425, u"Unknown command\uFF0Ccode = %d\r\n", u"未知指令，code = %d\r\n"},
    {10426, u"The device ended the transfer with only %d of %d bytes sent!\r\n",
     u"设备仅收到 %d / %d 字节便结束了传输！\r\n"},
    {10427, u"The device did not ask for %d bytes, all 0xFF: erased flash needs no writing\r\n",
     u"设备未请求的 %d 字节均为 0xFF：已擦除的闪存无需写入\r\n"},
    {10430, u"The device does not offer partition %s; it offers: %s",
     u"设备不提供分区 %s；设备提供：%s"},
};

// Compares neighbours strictly, so it rejects duplicates as well as misplaced rows; with two equal
// ids the binary search would find only the first.
constexpr bool IdsAscending() {
  for (std::size_t i = 1; i < std::size(kEntries); ++i) {
    if (kEntries[i - 1].id >= kEntries[i].id) return false;
  }
  return true;
}
// Checked while compiling, so a row in the wrong place stops the build instead of making lookups
// miss texts.
static_assert(IdsAscending(), "lookups search the table by id");

}  // namespace

// The span views the static table without copying it, so pointers to its entries stay valid after
// the span itself is gone, as FindEntry needs.
std::span<const MessageEntry> MessageEntries() {
  return kEntries;
}

}  // namespace vid::detail
