export declare const probeNote: string
