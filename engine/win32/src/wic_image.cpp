/*
 * Draws a display list into an off-screen bitmap, and moves 32-bit pixels between memory and PNG
 * files through WIC. All three functions share one layout: one uint32_t per pixel in BGRA byte
 * order, rows from the top without padding, so a row takes width * 4 bytes. Win32View::SaveFrame
 * chains the first two, writing the file only if rendering returned pixels. COM must already be
 * initialised on the calling thread.
 */
#include "engine/win32/wic_image.h"

#include <wincodec.h>

namespace engine::win32 {

// The size is in physical pixels, already multiplied by the scale: a 400 x 300 logical frame at
// 1.5 needs 600 x 450.
Image RenderDisplayList(const ui::DisplayList& list, DirectWriteText& text, int width, int height, float scale) {
  Image image;
  ComPtr<IWICImagingFactory> wic;
  ComPtr<ID2D1Factory> d2d;
  ComPtr<IWICBitmap> bitmap;
  ComPtr<ID2D1RenderTarget> target;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&wic))) ||
      FAILED(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory), nullptr,
                               reinterpret_cast<void**>(d2d.GetAddressOf()))) ||
      FAILED(wic->CreateBitmap(width, height, GUID_WICPixelFormat32bppPBGRA, WICBitmapCacheOnLoad, &bitmap)))
    return image;
  // The DPI carries the scale, so the list keeps its logical coordinates: 1.5 gives 144 DPI, and a
  // 10-unit line covers 15 pixels.
  auto properties = D2D1::RenderTargetProperties(
      D2D1_RENDER_TARGET_TYPE_DEFAULT, D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED),
      96.f * scale, 96.f * scale);
  if (FAILED(d2d->CreateWicBitmapRenderTarget(bitmap.Get(), properties, &target))) return image;
  target->SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE_GRAYSCALE);
  target->BeginDraw();
  PaintDisplayList(target.Get(), list, text);
  // Direct2D reports errors of the drawing calls here. The pixels are sized only afterwards, so a
  // failed drawing returns them empty.
  if (FAILED(target->EndDraw())) return image;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<size_t>(width) * height);
  // The background is opaque, so premultiplied BGRA reads as plain ARGB.
  bitmap->CopyPixels(nullptr, width * 4, static_cast<UINT>(image.pixels.size() * 4),
                     reinterpret_cast<BYTE*>(image.pixels.data()));
  return image;
}

bool WritePng(const std::wstring& path, const Image& image) {
  ComPtr<IWICImagingFactory> wic;
  ComPtr<IWICStream> stream;
  ComPtr<IWICBitmapEncoder> encoder;
  ComPtr<IWICBitmapFrameEncode> frame;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&wic))) ||
      FAILED(wic->CreateStream(&stream)) || FAILED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE)) ||
      FAILED(wic->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) ||
      FAILED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache)) ||
      FAILED(encoder->CreateNewFrame(&frame, nullptr)) || FAILED(frame->Initialize(nullptr)) ||
      FAILED(frame->SetSize(image.width, image.height)))
    return false;
  // SetPixelFormat also writes to its argument: the encoder puts in the format it will really use,
  // hence the comparison before any pixels go out.
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  if (FAILED(frame->SetPixelFormat(&format))) return false;
  // WritePixels takes a non-const pointer, so it gets a copy of the const image.
  std::vector<uint32_t> pixels = image.pixels;
  if (format != GUID_WICPixelFormat32bppBGRA) return false;
  // The frame must be committed before the encoder.
  return SUCCEEDED(frame->WritePixels(image.height, image.width * 4, static_cast<UINT>(pixels.size() * 4),
                                      reinterpret_cast<BYTE*>(pixels.data()))) &&
         SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
}

Image ReadPng(const std::wstring& path) {
  Image image;
  ComPtr<IWICImagingFactory> wic;
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapFrameDecode> frame;
  ComPtr<IWICFormatConverter> converter;
  // The converter turns whatever format the file has, such as palette or grey, into BGRA.
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&wic))) ||
      FAILED(wic->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                            &decoder)) ||
      FAILED(decoder->GetFrame(0, &frame)) || FAILED(wic->CreateFormatConverter(&converter)) ||
      FAILED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                   WICBitmapPaletteTypeCustom)))
    return image;
  UINT width = 0, height = 0;
  converter->GetSize(&width, &height);
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.pixels.resize(static_cast<size_t>(width) * height);
  // By now the image has its size and zeroed pixels, so a fresh one is returned to signal failure.
  if (FAILED(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(image.pixels.size() * 4),
                                   reinterpret_cast<BYTE*>(image.pixels.data()))))
    return Image();
  return image;
}

}  // namespace engine::win32
