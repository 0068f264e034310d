// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { CriteriaFields } from './CriteriaFields';

afterEach(cleanup);

let latest: Record<string, string> = {};
function Host(props: { client?: boolean; primary?: boolean }) {
  const [value, setValue] = useState<Record<string, string>>({});
  latest = value;
  return <CriteriaFields value={value} onChange={setValue} {...props} />;
}

const labels = () => [...document.querySelectorAll('label')].map((l) => l.textContent);

describe('criteria fields', () => {
  it('show every listing criterion but the location ones', () => {
    render(<Host />);
    expect(screen.getByLabelText('الحي / المنطقة')).toBeTruthy();
    expect(screen.getByLabelText('من المساحة (م²)')).toBeTruthy();
    expect(screen.getByLabelText('إلى عرض الشارع (م)')).toBeTruthy();
    expect(screen.getByLabelText('حالة البناء')).toBeTruthy();
    expect(labels()).not.toContain('الوصف الدقيق وأقرب نقطة دالة');
    expect(labels()).not.toContain('الموقع الاستراتيجي');
    expect(screen.getByText('المرافق والخدمات المطلوبة')).toBeTruthy();
  });

  it('split the client request in a primary half and the rest', () => {
    render(<Host client primary />);
    expect(screen.getByLabelText('من الواجهة (م)')).toBeTruthy();
    expect(screen.queryByLabelText('الحي / المنطقة')).toBeNull();
    expect(screen.queryByLabelText('من غرف النوم')).toBeNull();
    expect(screen.getByText('الخدمات المطلوبة')).toBeTruthy();
    expect(screen.queryByLabelText('كراج')).toBeNull();
    cleanup();
    render(<Host client />);
    expect(screen.getByLabelText('من غرف النوم')).toBeTruthy();
    expect(screen.queryByLabelText('من الواجهة (م)')).toBeNull();
    expect(screen.queryByLabelText('من المساحة (م²)')).toBeNull();
    expect(screen.getByText('المرافق المطلوبة')).toBeTruthy();
  });

  it('keep ticked options in the order they were ticked', () => {
    render(<Host />);
    fireEvent.click(screen.getByLabelText('كراج'));
    fireEvent.click(screen.getByLabelText('سطح'));
    expect(latest.amenities).toBe('garage,roof');
    fireEvent.click(screen.getByLabelText('كراج'));
    expect(latest.amenities).toBe('roof');
    fireEvent.change(screen.getByLabelText('من غرف النوم'), { target: { value: '3' } });
    expect(latest).toEqual({ amenities: 'roof', bedroomsMin: '3' });
  });
});
