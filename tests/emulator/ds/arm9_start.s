@ Start of the ARM9 program: interrupts off, a stack in main RAM, then main.
@ The program has no .data or .bss to set up: everything it writes lives on
@ the stack or in hardware.
    .section .text.start, "ax"
    .arm
    .global _start
_start:
    mov     r0, #0x04000000
    mov     r1, #0
    str     r1, [r0, #0x208]        @ IME: no interrupts
    msr     cpsr_c, #0xD3           @ supervisor mode, IRQ and FIQ masked
    ldr     sp, =0x02380000
    bl      main
1:  b       1b
    .pool
