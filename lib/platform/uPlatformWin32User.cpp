// The Win32 backend's user-interface area (user32).
#include "lib/platform/uPlatformWin32.h"

// After the portable spellings (uWinApi.h), whose names its macros would replace.
#include <windows.h>

#include <commctrl.h>
#include <wincodec.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

// 32-bit user32 has no ...LongPtr entry points: there the names are macros for the 32-bit
// ones, which would also rename the methods of this file.
LONG_PTR NativeSetWindowLongPtr(HWND window, int index, LONG_PTR value) {
  // These helpers are compiled before the #undef below, so in 32-bit builds the macros still turn
  // the calls into the 32-bit functions. After the #undef, the class methods of the same names are
  // not renamed.
  return SetWindowLongPtrW(window, index, value);
}
LONG_PTR NativeGetWindowLongPtr(HWND window, int index) { return GetWindowLongPtrW(window, index); }

}  // namespace

#undef SetWindowLongPtrW
#undef GetWindowLongPtrW

namespace {

// Only the fields win::MSG carries are copied. ToNative zero-initialises, so any native field
// win::MSG lacks is zero on the way back.
win::MSG FromNative(const MSG& native) {
  win::MSG message;
  message.hwnd = native.hwnd;
  message.message = native.message;
  message.wParam = native.wParam;
  message.lParam = native.lParam;
  message.time = native.time;
  message.pt.x = native.pt.x;
  message.pt.y = native.pt.y;
  return message;
}

MSG ToNative(const win::MSG& message) {
  MSG native{};
  native.hwnd = static_cast<HWND>(message.hwnd);
  native.message = message.message;
  native.wParam = message.wParam;
  native.lParam = message.lParam;
  native.time = message.time;
  native.pt.x = message.pt.x;
  native.pt.y = message.pt.y;
  return native;
}

}  // namespace

// Returns false when the queue holds no matching message; *message is written only when one was
// taken or peeked.
bool TWin32User::PeekMessageW(win::MSG* message, win::HWND window, uint32_t filterMin,
                              uint32_t filterMax, uint32_t removeMessage) {
  MSG native{};
  if (!::PeekMessageW(&native, static_cast<HWND>(window), filterMin, filterMax, removeMessage)) {
    return false;
  }
  *message = FromNative(native);
  return true;
}

bool TWin32User::TranslateMessage(const win::MSG* message) {
  // A native copy is built for each call. Any WM_CHAR produced by translation is posted to the
  // queue, not returned here.
  const MSG native = ToNative(*message);
  return ::TranslateMessage(&native) != FALSE;
}

intptr_t TWin32User::DispatchMessageW(const win::MSG* message) {
  const MSG native = ToNative(*message);
  return ::DispatchMessageW(&native);
}

namespace {

// The portable procedures have the same arguments and calling convention as user32's.
static_assert(sizeof(win::CREATESTRUCTW) == sizeof(CREATESTRUCTW));
// These layout checks let a window procedure read WM_CREATE's lParam as a win::CREATESTRUCTW
// without conversion.
static_assert(offsetof(win::CREATESTRUCTW, lpszClass) == offsetof(CREATESTRUCTW, lpszClass));
static_assert(offsetof(win::CREATESTRUCTW, dwExStyle) == offsetof(CREATESTRUCTW, dwExStyle));

// Plain reinterpretation: it relies on the portable procedure types matching user32's arguments
// and calling convention.
WNDPROC ToNative(win::WNDPROC procedure) { return reinterpret_cast<WNDPROC>(procedure); }
TIMERPROC ToNative(win::TIMERPROC procedure) { return reinterpret_cast<TIMERPROC>(procedure); }

}  // namespace

int TWin32User::GetMessageW(win::MSG* message, win::HWND window, uint32_t filterMin,
                            uint32_t filterMax) {
  MSG native{};
  const BOOL got = ::GetMessageW(&native, static_cast<HWND>(window), filterMin, filterMax);
  // The native call returns -1 on error, 0 for WM_QUIT and nonzero otherwise. On -1, *message is
  // left untouched. On 0, WM_QUIT is still copied, so the caller can read the exit code from
  // wParam.
  if (got == -1) return -1;
  *message = FromNative(native);
  return got;
}

// Only the style, procedure, instance and class name are carried over; icon, cursor, background
// brush and extra bytes stay zero. A null class name becomes an empty string. The result is the
// class atom, 0 on failure.
uint16_t TWin32User::RegisterClassExW(const win::WNDCLASSEXW* windowClass) {
  WNDCLASSEXW native{};
  native.cbSize = sizeof(native);
  native.style = windowClass->style;
  native.lpfnWndProc = ToNative(windowClass->lpfnWndProc);
  native.hInstance = static_cast<HINSTANCE>(windowClass->hInstance);
  const std::wstring name = TextToWide(windowClass->lpszClassName != nullptr
                                           ? std::u16string_view(windowClass->lpszClassName)
                                           : std::u16string_view());
  // name is a local that outlives the RegisterClassExW call below, which copies the class name.
  native.lpszClassName = name.c_str();
  return ::RegisterClassExW(&native);
}

bool TWin32User::UnregisterClassW(std::u16string_view className, win::HMODULE instance) {
  return ::UnregisterClassW(TextToWide(className).c_str(), static_cast<HINSTANCE>(instance)) !=
         FALSE;
}

win::HWND TWin32User::CreateWindowExW(win::DWORD exStyle, std::u16string_view className,
                                      std::u16string_view windowName, win::DWORD style, int x,
                                      int y, int width, int height, win::HWND parent,
                                      win::HMODULE instance, void* param) {
  // The menu/child-id argument is always null. Both wide temporaries live until the call returns.
  return ::CreateWindowExW(exStyle, TextToWide(className).c_str(), TextToWide(windowName).c_str(),
                           style, x, y, width, height, static_cast<HWND>(parent), nullptr,
                           static_cast<HINSTANCE>(instance), param);
}

bool TWin32User::DestroyWindow(win::HWND window) {
  return ::DestroyWindow(static_cast<HWND>(window)) != FALSE;
}

bool TWin32User::IsWindow(win::HWND window) {
  return ::IsWindow(static_cast<HWND>(window)) != FALSE;
}

intptr_t TWin32User::DefWindowProcW(win::HWND window, uint32_t message, uintptr_t wParam,
                                    intptr_t lParam) {
  return ::DefWindowProcW(static_cast<HWND>(window), message, wParam, lParam);
}

intptr_t TWin32User::SetWindowLongPtrW(win::HWND window, int index, intptr_t value) {
  // Goes through the helper defined above the #undef, so the call resolves to the right entry
  // point in 32- and 64-bit builds.
  return NativeSetWindowLongPtr(static_cast<HWND>(window), index, value);
}

intptr_t TWin32User::GetWindowLongPtrW(win::HWND window, int index) {
  return NativeGetWindowLongPtr(static_cast<HWND>(window), index);
}

win::HWND TWin32User::FindWindowW(const char16_t* className, const char16_t* windowName) {
  return ::FindWindowW(reinterpret_cast<const wchar_t*>(className),
                       reinterpret_cast<const wchar_t*>(windowName));
}

win::DWORD TWin32User::GetWindowThreadProcessId(win::HWND window, win::DWORD* processId) {
  DWORD process = 0;
  // The thread id is 0 when the window is invalid. processId may be null; then the id is simply
  // not reported.
  const DWORD thread = ::GetWindowThreadProcessId(static_cast<HWND>(window), &process);
  if (processId != nullptr) *processId = process;
  return thread;
}

bool TWin32User::PostMessageW(win::HWND window, uint32_t message, uintptr_t wParam,
                              intptr_t lParam) {
  return ::PostMessageW(static_cast<HWND>(window), message, wParam, lParam) != FALSE;
}

bool TWin32User::PostThreadMessageW(win::DWORD threadId, uint32_t message, uintptr_t wParam,
                                    intptr_t lParam) {
  return ::PostThreadMessageW(threadId, message, wParam, lParam) != FALSE;
}

void TWin32User::PostQuitMessage(int exitCode) { ::PostQuitMessage(exitCode); }

intptr_t TWin32User::SendMessageW(win::HWND window, uint32_t message, uintptr_t wParam,
                                  intptr_t lParam) {
  return ::SendMessageW(static_cast<HWND>(window), message, wParam, lParam);
}

intptr_t TWin32User::SendMessageTimeoutW(win::HWND window, uint32_t message, uintptr_t wParam,
                                         intptr_t lParam, uint32_t flags, uint32_t timeout,
                                         uintptr_t* result) {
  DWORD_PTR answer = 0;
  // The result is nonzero on success and 0 on failure or timeout. answer starts at 0 and is always
  // copied out, so *result is defined even when the call failed.
  const LRESULT sent = ::SendMessageTimeoutW(static_cast<HWND>(window), message, wParam, lParam,
                                             flags, timeout, &answer);
  if (result != nullptr) *result = answer;
  return sent;
}

uintptr_t TWin32User::SetTimer(win::HWND window, uintptr_t id, uint32_t elapse,
                               win::TIMERPROC timerProc) {
  // A null timerProc makes the system post WM_TIMER to the window instead of calling back.
  return ::SetTimer(static_cast<HWND>(window), id, elapse, ToNative(timerProc));
}

bool TWin32User::KillTimer(win::HWND window, uintptr_t id) {
  return ::KillTimer(static_cast<HWND>(window), id) != FALSE;
}

win::DWORD TWin32User::GetQueueStatus(uint32_t flags) { return ::GetQueueStatus(flags); }

int TWin32User::MessageBoxW(win::HWND owner, std::u16string_view text, std::u16string_view caption,
                            uint32_t type) {
  return ::MessageBoxW(static_cast<HWND>(owner), TextToWide(text).c_str(),
                       TextToWide(caption).c_str(), type);
}

win::HRESULT TWin32User::TaskDialogIndirect(const TTaskDialogConfig& config, int* button) {
  using TTaskDialogIndirect = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
  // Resolved once per process; C++ guarantees the static's initialisation runs once even with
  // concurrent callers. A failed lookup is cached as null, so every later call returns the error
  // without retrying. The module is never freed, which keeps the pointer valid.
  static const TTaskDialogIndirect show = [] {
    // The system's copy only (the manifest's side-by-side version where it asks for one),
    // never one beside the executable.
    HMODULE comctl = ::LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // ERROR_INVALID_PARAMETER is what LoadLibraryExW reports when it does not know the search
    // flag.
    if (comctl == nullptr && ::GetLastError() == ERROR_INVALID_PARAMETER) {
      // Windows 7 without the search-flag update: the side-by-side assembly or the system
      // folder's copy, which the known-DLL rules already give comctl32.
      comctl = ::LoadLibraryW(L"comctl32.dll");
    }
    return comctl == nullptr ? nullptr
                             : reinterpret_cast<TTaskDialogIndirect>(reinterpret_cast<void (*)()>(
                                   ::GetProcAddress(comctl, "TaskDialogIndirect")));
  }();
  if (show == nullptr) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  // The wide strings are kept in locals until show returns, because the native config only points
  // at them.
  const std::wstring title = TextToWide(config.WindowTitle);
  const std::wstring instruction = TextToWide(config.MainInstruction);
  const std::wstring content = TextToWide(config.Content);
  std::vector<std::wstring> texts;
  // Reserving is needed: without reallocation, earlier strings never move, so the c_str pointers
  // already stored in buttons stay valid. A short string lives inside its object, and moving it
  // would invalidate those pointers.
  texts.reserve(config.Buttons.size());
  std::vector<TASKDIALOG_BUTTON> buttons;
  for (const TTaskDialogButton& b : config.Buttons) {
    texts.push_back(TextToWide(b.Text));
    buttons.push_back({b.Id, texts.back().c_str()});
  }
  TASKDIALOGCONFIG native = {};
  native.cbSize = sizeof native;
  native.hwndParent = static_cast<HWND>(config.Parent);
  native.dwFlags = config.Flags;
  native.dwCommonButtons = config.CommonButtons;
  native.pszWindowTitle = title.c_str();
  // MainIcon is an integer resource id passed through MAKEINTRESOURCEW.
  native.pszMainIcon = MAKEINTRESOURCEW(config.MainIcon);
  // An empty instruction or content becomes null, so the dialog omits that part. The title is
  // passed even when empty.
  native.pszMainInstruction = instruction.empty() ? nullptr : instruction.c_str();
  native.pszContent = content.empty() ? nullptr : content.c_str();
  native.cButtons = static_cast<UINT>(buttons.size());
  native.pButtons = buttons.empty() ? nullptr : buttons.data();
  native.nDefaultButton = config.DefaultButton;
  int pressed = 0;
  // Only the pressed button is requested; radio-button and verification results are not.
  const HRESULT result = show(&native, &pressed, nullptr, nullptr);
  // Written even on failure, with 0 if the dialog never set it.
  if (button != nullptr) *button = pressed;
  return result;
}

bool TWin32User::ExitWindowsEx(uint32_t flags, win::DWORD reason) {
  return ::ExitWindowsEx(flags, reason) != FALSE;
}

bool TWin32User::ShowWindow(win::HWND window, int command) {
  return ::ShowWindow(static_cast<HWND>(window), command) != FALSE;
}

bool TWin32User::IsWindowVisible(win::HWND window) {
  return ::IsWindowVisible(static_cast<HWND>(window)) != FALSE;
}

bool TWin32User::SetWindowPos(win::HWND window, win::HWND insertAfter, int x, int y, int width,
                              int height, uint32_t flags) {
  return ::SetWindowPos(static_cast<HWND>(window), static_cast<HWND>(insertAfter), x, y, width,
                        height, flags) != FALSE;
}

int TWin32User::GetSystemMetrics(int index) { return ::GetSystemMetrics(index); }

namespace {

// Releases a COM interface when it goes out of scope.
template <class T>
class TComRef {
 public:
  TComRef() = default;
  TComRef(const TComRef&) = delete;
  TComRef& operator=(const TComRef&) = delete;
  ~TComRef() {
    if (FPointer != nullptr) FPointer->Release();
  }
  // Hands out the slot's address as an out-parameter for Create/Get calls. Use it only on an empty
  // ref: a held pointer would be overwritten without Release.
  T** operator&() { return &FPointer; }
  T* operator->() const { return FPointer; }
  T* Get() const { return FPointer; }

 private:
  T* FPointer = nullptr;
};

// CLSID_WICImagingFactory and the interface and format ids, spelled out so that no import
// library of GUIDs is needed.
constexpr GUID kWicImagingFactory = {
    0xcacaf262, 0x9370, 0x4615, {0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c, 0x0a}};
constexpr GUID kIWicImagingFactory = {
    0xec5ec8a9, 0xc395, 0x4314, {0x9c, 0x77, 0x54, 0xd7, 0xa9, 0x35, 0xff, 0x70}};
constexpr GUID kPixelFormat32bppPBGRA = {
    0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x10}};

}  // namespace

win::HRESULT TWin32User::DecodeImage(std::span<const uint8_t> bytes, TDecodedImage& image) {
  // The WIC stream takes a DWORD size, and this cap keeps the cast below in range.
  if (bytes.size() > 0x7FFFFFFF) return E_INVALIDARG;
  // COM for this thread; a thread that has it already keeps its apartment.
  const HRESULT initialized = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // Declared before the inner block, so its destructor runs after every TComRef there has released
  // its interface. COM is uninitialised only once nothing holds it.
  struct TUninitialize {
    bool Needed;
    ~TUninitialize() {
      if (Needed) ::CoUninitialize();
    }
  } uninitialize{SUCCEEDED(initialized)};
  HRESULT result;
  {
    TComRef<IWICImagingFactory> factory;
    // Each step runs only if all before it succeeded, so result ends as the first failure or the
    // last success.
    result = ::CoCreateInstance(kWicImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                kIWicImagingFactory, reinterpret_cast<void**>(&factory));
    TComRef<IWICStream> stream;
    if (SUCCEEDED(result)) result = factory->CreateStream(&stream);
    if (SUCCEEDED(result)) {
      // The stream reads the caller's bytes in place. They must stay alive until the decoder is
      // released, which happens at the end of the inner block.
      result = stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()),
                                            static_cast<DWORD>(bytes.size()));
    }
    TComRef<IWICBitmapDecoder> decoder;
    if (SUCCEEDED(result)) {
      result = factory->CreateDecoderFromStream(stream.Get(), nullptr,
                                                WICDecodeMetadataCacheOnDemand, &decoder);
    }
    TComRef<IWICBitmapFrameDecode> frame;
    // Only the first frame is decoded; later frames, such as in an animated image, are ignored.
    if (SUCCEEDED(result)) result = decoder->GetFrame(0, &frame);
    TComRef<IWICFormatConverter> converter;
    if (SUCCEEDED(result)) result = factory->CreateFormatConverter(&converter);
    if (SUCCEEDED(result)) {
      // The converter delivers the pixel format named by kPixelFormat32bppPBGRA, which the 4 bytes
      // per pixel below assume.
      result = converter->Initialize(frame.Get(), kPixelFormat32bppPBGRA, WICBitmapDitherTypeNone,
                                     nullptr, 0.0, WICBitmapPaletteTypeCustom);
    }
    UINT width = 0, height = 0;
    if (SUCCEEDED(result)) result = converter->GetSize(&width, &height);
    // At the 0x4000 cap the buffer is 16384 × 16384 × 4 = 1,073,741,824 bytes and the stride
    // 65536. Both fit the UINT arguments of CopyPixels.
    if (SUCCEEDED(result) && (width == 0 || height == 0 || width > 0x4000 || height > 0x4000)) {
      result = WINCODEC_ERR_BADIMAGE;
    }
    if (SUCCEEDED(result)) {
      std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
      result = converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(pixels.size()),
                                     pixels.data());
      // image is changed only when every step succeeded; on failure it keeps its earlier contents.
      if (SUCCEEDED(result)) {
        image.Width = static_cast<int>(width);
        image.Height = static_cast<int>(height);
        image.Pixels = std::move(pixels);
      }
    }
  }
  return result;
}

// Meant for WM_PAINT handling: BeginPaint validates the update region. It returns false only when
// no DC was obtained.
bool TWin32User::PaintImage(win::HWND window, const TDecodedImage& image) {
  const HWND native = static_cast<HWND>(window);
  PAINTSTRUCT paint;
  HDC dc = ::BeginPaint(native, &paint);
  if (dc == nullptr) return false;
  // The buffer must cover every pixel. A 2 × 3 image needs at least 2 × 3 × 4 = 24 bytes, or
  // nothing is drawn and only the background fill runs.
  const bool drawable = image.Width > 0 && image.Height > 0 &&
                        image.Pixels.size() >= static_cast<size_t>(image.Width) * image.Height * 4;
  RECT client{};
  ::GetClientRect(native, &client);
  // The window class has no background brush: whatever the picture leaves is painted here, or
  // the screen under the window would show through.
  if (!drawable || image.Width < client.right || image.Height < client.bottom) {
    ::FillRect(dc, &client, ::GetSysColorBrush(COLOR_BTNFACE));
  }
  if (drawable) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = image.Width;
    // A negative height makes the bitmap top-down, matching the row order CopyPixels produced.
    info.bmiHeader.biHeight = -image.Height;  // rows from the top
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    ::SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(image.Width), static_cast<DWORD>(image.Height),
                        0, 0, 0, static_cast<UINT>(image.Height), image.Pixels.data(), &info,
                        DIB_RGB_COLORS);
  }
  ::EndPaint(native, &paint);
  // True even when the image was not drawable and only the background was filled.
  return true;
}
