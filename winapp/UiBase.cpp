/*
 * Runs a child window whose painting goes through off-screen bitmaps. WindowProc finds the object
 * through a pointer stored in the window's user data and hands messages to OnMessage. The first
 * erase after a size change copies what the target shows into the background snapshot; each paint
 * then lays that snapshot on a fresh canvas, lets DrawUi add the content and copies the result to
 * the target. Background settings must therefore be in place before that erase, as later changes
 * wait for the next size.
 */
#include "UiBase.h"

namespace {

constexpr wchar_t kWindowClass[] = L"OrvikUiBase";

// The class brush stays null, so the background comes from OnEraseBkgnd alone.
ATOM RegisterUiClass(WNDPROC procedure) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kWindowClass;
    return RegisterClassExW(&windowClass);
}

SIZE BitmapSize(HBITMAP bitmap) {
    BITMAP info{};
    GetObjectW(bitmap, sizeof(info), &info);
    return {info.bmWidth, info.bmHeight};
}

} // namespace

// The window itself goes later, when m_wnd is released, so its last messages find a null pointer
// and get default handling.
CUiBase::~CUiBase() {
    // The window outlives no object: messages after this point would reach a destroyed one.
    if (m_wnd)
        SetWindowLongPtrW(m_wnd.get(), GWLP_USERDATA, 0);
}

BOOL CUiBase::CreateUi(HWND pParent, UINT nID, RECT rect, DWORD dwStyle) {
    // Registered once for all controls on the first call; a failed registration is kept too, and
    // later calls return FALSE.
    static const ATOM registered = RegisterUiClass(&CUiBase::WindowProc);
    if (registered == 0)
        return FALSE;
    HWND window = CreateWindowExW(0, kWindowClass, L"", dwStyle | WS_CHILD, rect.left, rect.top,
                                  rect.right - rect.left, rect.bottom - rect.top, pParent,
                                  reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID)),
                                  GetModuleHandleW(nullptr), this);
    m_wnd.reset(window);
    return window != nullptr;
}

void CUiBase::ModifyUiStyle(DWORD dwRemove, DWORD dwAdd) {
    // Removal comes first, so a bit named in both ends up set: 0x14 with 0x10 removed and 0x50
    // added gives 0x54.
    m_dwUiStyle = (m_dwUiStyle & ~dwRemove) | dwAdd;
}

RECT CUiBase::ClientRect() const {
    RECT rect{};
    GetClientRect(m_wnd.get(), &rect);
    return rect;
}

LRESULT CALLBACK CUiBase::WindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* control = reinterpret_cast<CUiBase*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    // WM_NCCREATE gets default handling even with the pointer stored, as its result decides
    // whether creation goes on.
    if (control == nullptr || message == WM_NCCREATE)
        return DefWindowProcW(hWnd, message, wParam, lParam);
    return control->OnMessage(message, wParam, lParam);
}

LRESULT CUiBase::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    HWND window = m_wnd.get();
    switch (message) {
    case WM_SIZE:
        OnSize();
        break;
    case WM_ERASEBKGND:
        return OnEraseBkgnd(reinterpret_cast<HDC>(wParam));
    case WM_PAINT:
        OnPaint();
        return 0;
    case WM_PRINTCLIENT:
        PaintTo(reinterpret_cast<HDC>(wParam));
        return 0;
    case WM_COMMAND:
    case WM_NOTIFY:
        // What the control's own children report belongs to its parent.
        if (HWND parent = GetParent(window))
            SendMessageW(parent, message, wParam, lParam);
        return TRUE;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void CUiBase::OnSize() {
    // The old snapshot stays in use until the next erase replaces it.
    m_bBackgroundCached = false;
    OnUiSize();
}

BOOL CUiBase::OnEraseBkgnd(HDC pDC) {
    if (m_bBackgroundCached)
        return TRUE;
    m_bBackgroundCached = true;
    const RECT rect = ClientRect();
    // Released before the new canvas is made, so the two snapshots are not held together.
    m_dcBackground.reset();
    m_dcBackground = std::make_unique<WinApp::MemoryCanvas>(pDC, rect.right, rect.bottom);
    BitBlt(m_dcBackground->Get(), 0, 0, rect.right, rect.bottom, pDC, 0, 0, SRCCOPY);
    LayBackground(m_dcBackground->Get(), rect);
    return TRUE;
}

// The first of bitmap, brush and colour that is set: unkeyed the bitmap keeps its size at the
// top-left corner, keyed it is stretched over the whole control.
void CUiBase::LayBackground(HDC dc, const RECT& rect) const {
    if (m_nBackgroundBitmap != 0) {
        const WinApp::UniqueBitmap bitmap(static_cast<HBITMAP>(
            LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(m_nBackgroundBitmap),
                       IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR)));
        if (!bitmap)
            return;
        const SIZE size = BitmapSize(bitmap.get());
        const WinApp::UniqueMemoryDc source(CreateCompatibleDC(dc));
        // Declared last, so destroyed first: the bitmap leaves the DC before the DC and the bitmap
        // are deleted.
        const WinApp::Selection selected(source.get(), bitmap.get());
        if (m_crBackgroundKey == CLR_NONE)
            BitBlt(dc, 0, 0, size.cx, size.cy, source.get(), 0, 0, SRCCOPY);
        else
            TransparentBlt(dc, 0, 0, rect.right, rect.bottom, source.get(), 0, 0, size.cx, size.cy,
                           m_crBackgroundKey);
    } else if (m_pBackgroundBrush != nullptr) {
        FillRect(dc, &rect, m_pBackgroundBrush);
    } else if (m_crBackground != CLR_NONE) {
        // An opaque, empty text output fills the rectangle with the background colour, with no
        // brush to make.
        SetBkColor(dc, m_crBackground);
        ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
    }
}

void CUiBase::OnPaint() {
    PAINTSTRUCT paint{};
    // BeginPaint sends any pending WM_ERASEBKGND, so the snapshot is taken before PaintTo reads
    // it.
    HDC dc = BeginPaint(m_wnd.get(), &paint);
    PaintTo(dc);
    EndPaint(m_wnd.get(), &paint);
}

void CUiBase::PaintTo(HDC target) {
    const RECT rect = ClientRect();
    const WinApp::MemoryCanvas canvas(target, rect.right, rect.bottom);
    if (m_dcBackground)
        BitBlt(canvas.Get(), 0, 0, rect.right, rect.bottom, m_dcBackground->Get(), 0, 0, SRCCOPY);
    DrawUi(canvas.Get(), rect);
    BitBlt(target, 0, 0, rect.right, rect.bottom, canvas.Get(), 0, 0, SRCCOPY);
}
