#pragma once

// Which renderer the toolkit draws windows with. Call after the display is open and before the
// first window is shown: the toolkit settles on its renderer when it shows the first window.
//
// The toolkit draws through OpenGL wherever OpenGL is to be had, also when OpenGL is software
// (a virtual display, a virtual machine, a remote desktop without a graphics processor). There
// every frame of a window is rasterised on the processor, and a capture, which redraws the
// progress and runs the main loop between tiles, took two to three times as long as with the
// toolkit's plain software renderer. A window nobody sees is drawn with the software renderer
// always; a shown one only where OpenGL is software. A renderer the user chose through
// GSK_RENDERER is left alone.
void ChooseToolkitRenderer(bool windowSeen);
