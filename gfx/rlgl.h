// The matrix-stack and batch calls of raylib's rlgl that the launcher uses.
// Translations apply to vertices as they are queued; rlDrawRenderBatchActive flushes now.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void rlPushMatrix(void);                       // Push the current model-view matrix
void rlPopMatrix(void);                        // Pop it back
void rlTranslatef(float x, float y, float z);  // Translate the current matrix
void rlDrawRenderBatchActive(void);            // Draw and empty the queued batch now

#ifdef __cplusplus
}
#endif
